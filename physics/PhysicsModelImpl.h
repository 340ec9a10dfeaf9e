#pragma once
// What PhysicsModel holds, shared by the library's sources; not installed.
#include <array>
#include <string>
#include <vector>
#include <dart/dart.hpp>
#include "physics/EngineConsole.h"
#include "physics/PhysicsCheck.h"

namespace vlm::physics {

struct PhysicsModel::Impl {
    BodyPtr body;                          // the host model, posed by the checks
    dart::dynamics::SkeletonPtr skeleton;  // as built, with its contact geometry; simulations work on clones
    // A copy posed by inverseDynamics (one check at a time). Its bodies ignore the engine's
    // gravity (inverseDynamics gives it as the root's acceleration), and leaf links on fixed
    // joints are lumped into their parents: its body nodes are not one per host link.
    dart::dynamics::SkeletonPtr idSkeleton;
    // idSkeleton's free root joint and, per host joint, its one-axis joint: inverseDynamics sets
    // each joint's coordinates in one fixed-size call (no per-DOF lookup, one update notice per joint).
    dart::dynamics::FreeJoint* idRoot = nullptr;
    std::vector<dart::dynamics::GenericJoint<dart::math::R1Space>*> idJoints;
    std::vector<std::size_t> jointDofs;    // per host joint: its DOF index in the skeleton
    std::vector<std::size_t> linkNodes;    // per host link: its body node index in `skeleton`
    std::string sourceName;                // the robot's file, for messages
    std::vector<std::string> leftOutMeshes; // collision meshes not given to the engine, one line each
    std::vector<std::string> notes;        // what the load said: leftOutMeshes, then conversions
    std::vector<char> hasContact;          // per host link: it has contact geometry in `skeleton`
};

// Engine coordinates of the host body's current state (root pose, velocity and acceleration in
// world coordinates, joint values, velocities, accelerations): positions q, and velocities dq
// and accelerations ddq when given. The free root joint's coordinates are its pose (rotation
// vector, position) and the root body's spatial velocity in its own frame:
//   dq = [Rᵀ·ω; Rᵀ·v],  ddq = d/dt dq = [Rᵀ·ω̇; Rᵀ·(a − ω × v)].
void engineState(const PhysicsModel::Impl& m, Eigen::VectorXd& q, Eigen::VectorXd* dq,
                 Eigen::VectorXd* ddq);

// The free root joint's part of engineState: the coordinates of the root link's state.
void rootEngineState(const Link& root, Eigen::Vector6d& q, Eigen::Vector6d* dq, Eigen::Vector6d* ddq);

}  // namespace vlm::physics
