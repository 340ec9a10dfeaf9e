#pragma once
// The sample robot with one of its key-pose motions for the MuJoCo check's tests: the motion as
// the filter writes it unbalanced (no iteration) or balanced with the panel's defaults, the
// robot's MuJoCo model with the motion's soles, and when each sole is on the floor. Header only;
// paths from VLM_MUJOCO_DATA_DIR (the project's data/ folder).
#include <memory>
#include <string>
#include "balancer/BalancerSettings.h"
#include "balancer/WaistBalancer.h"
#include "host/BodyMotion.h"
#include "host/io/UrdfLoader.h"
#include "host/poseseq/KeyPoseProvider.h"
#include "host/poseseq/KeyPoseSeq.h"
#include "host/trajectory/Sampling.h"
#include "mujoco/MujocoCheck.h"

namespace vlm::mujoco::test {

inline std::string dataPath(const std::string& file) { return std::string(VLM_MUJOCO_DATA_DIR) + "/" + file; }

struct Sample {
    UrdfModel robot;
    KeyPoseSeq seq;
    std::unique_ptr<KeyPoseProvider> provider;
    std::unique_ptr<KeyPoseContacts> keyContacts;
    ContactSchedule contacts; // the held links with the provider's soles, in contact as the key poses say
    MujocoModel mujoco;
};

// Loads the URDF robot, the motion file and the robot's MuJoCo model with the motion's soles;
// false with the reason in *error.
inline bool loadSample(const std::string& urdfPath, const std::string& motionPath, Sample& out, std::string* error)
{
    if (!loadUrdf(urdfPath, out.robot, error)) return false;
    if (!loadKeyPoseSeq(motionPath, *out.robot.body, out.seq, error)) return false;
    out.provider = std::make_unique<KeyPoseProvider>();
    if (!out.provider->init(out.robot.body, out.seq, out.robot.soles(), error)) return false;
    out.keyContacts = std::make_unique<KeyPoseContacts>(out.seq);
    out.contacts = ContactSchedule();
    for (const int link : out.keyContacts->links()) {
        Sole sole;
        if (const Sole* s = out.provider->sole(link)) sole = *s;
        sole.linkIndex = link;
        out.contacts.soles.push_back(sole);
    }
    const KeyPoseContacts* contacts = out.keyContacts.get();
    out.contacts.isContact = [contacts](int slot, double t) { return contacts->isContact(slot, t); };
    out.contacts.beginTime = out.seq.beginTime();
    out.contacts.endTime = out.seq.endTime();
    return out.mujoco.load(out.robot.body, out.contacts.soles, error);
}

// The motion the filter writes with `iterations` iterations (0: unbalanced) at `rate` frames/s,
// the panel's defaults otherwise. Root pose only (link 0); empty when the filter refuses.
inline BodyMotion writtenMotion(Sample& s, int iterations, double rate = 100.0)
{
    BalancerSettings settings;
    settings.numIterations = iterations;
    GenerationSettings generation;
    generation.frameRate = rate;
    WaistBalancer balancer;
    BodyMotion motion;
    return ::vlm::balance(balancer, s.robot.body, *s.provider, settings, generation, motion) ? motion : BodyMotion();
}

}  // namespace vlm::mujoco::test
