#pragma once
// The sample robot and its key-pose motions, generated unbalanced (no iteration of the filter)
// and balanced as the Balancer panel's defaults do, for the physics tests and benchmarks.
// Header only; paths from VLM_PHYSICS_DATA_DIR (the project's data/ folder).
#include <memory>
#include <string>
#include "balancer/BalancerSettings.h"
#include "balancer/WaistBalancer.h"
#include "host/BodyMotion.h"
#include "host/io/UrdfLoader.h"
#include "host/poseseq/KeyPoseProvider.h"
#include "host/poseseq/KeyPoseSeq.h"
#include "host/trajectory/Sampling.h"
#include "physics/PhysicsCheck.h"

namespace vlm::physics::test {

inline std::string dataPath(const std::string& file) { return std::string(VLM_PHYSICS_DATA_DIR) + "/" + file; }

// A robot, one of its key-pose motions and the engine's model of the robot.
struct Sample {
    std::string urdfPath;
    UrdfModel model;
    KeyPoseSeq seq;
    std::unique_ptr<KeyPoseProvider> provider;
    PhysicsModel physics;
};

// The soles of the links the motion holds on the floor, as the provider has them: the engine's
// contact geometry.
inline std::vector<Sole> contactSoles(const Sample& s)
{
    std::vector<Sole> soles;
    const KeyPoseContacts contacts(s.seq);
    for (const int link : contacts.links()) {
        if (const Sole* sole = s.provider->sole(link)) {
            soles.push_back(*sole);
            soles.back().linkIndex = link;
        }
    }
    return soles;
}

// Loads the URDF robot and the motion file; false with the reason in *error.
inline bool loadSample(const std::string& urdfPath, const std::string& motionPath, Sample& out,
                       std::string* error)
{
    out.urdfPath = urdfPath;
    if (!loadUrdf(urdfPath, out.model, error)) return false;
    if (!loadKeyPoseSeq(motionPath, *out.model.body, out.seq, error)) return false;
    out.provider = std::make_unique<KeyPoseProvider>();
    if (!out.provider->init(out.model.body, out.seq, out.model.soles(), error)) return false;
    return out.physics.load(urdfPath, out.model.body, {}, error, contactSoles(out));
}

// The motion the filter writes with `iterations` iterations (0: the key poses as they are,
// unbalanced) at `rate` frames/s, with the panel's defaults otherwise: no starting margin,
// 1 s standing before and after, position boundary condition, quintic smoother over 0.5 s, no
// boundary CM adjustment, initial waist trajectory from the motion, g = 9.8 m/s², time ratio 1.
// Root pose only (link 0). An empty motion when the filter refuses.
inline BodyMotion generateMotion(Sample& s, int iterations, double rate = 100.0)
{
    BalancerSettings settings;
    settings.numIterations = iterations;
    GenerationSettings generation;
    generation.frameRate = rate;
    WaistBalancer balancer;
    BodyMotion motion;
    if (!::vlm::balance(balancer, s.model.body, *s.provider, settings, generation, motion)) return BodyMotion();
    return motion;
}

}  // namespace vlm::physics::test
