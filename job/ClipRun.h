#pragma once
// One whole run of a motion without any GUI, as the command makes it through the plug-in: the
// frames and desired ZMP, the unbalanced motion (no iteration, no boundary CM adjustment), the
// balanced one, the ZMP recomputed from both, the support margin, the waist shift and the
// warnings, into a RunSummary. The balancer is the caller's (one per thread), configured as the
// plug-in's hook configures its own (balancer/BalancerSettings.h: configure, balance).
#include <string>
#include <vector>
#include "balancer/BalancerSettings.h"
#include "balancer/WaistBalancer.h"
#include "host/BodyMotion.h"
#include "host/GenerationSettings.h"
#include "job/MotionJob.h"
#include "job/RunSummary.h"

namespace vlm::apps {

struct ClipRun {
    RunSummary summary;            // the figures; the ZMP tracks keep their sequences
    BodyMotion balanced, unbalanced;
    std::vector<Vector3> desired;  // desired ZMP of frames beginFrame … endFrame, world [m]
};

enum class ClipFailure { None, BadInput, Failed };

// The run; false with one line in *error (as the command words it) and the kind in *why.
bool runClip(MotionJob& job, WaistBalancer& balancer, const BalancerSettings& settings,
             const GenerationSettings& generation, ClipRun& out, std::string* error,
             ClipFailure* why);

// The warnings of a balanced motion (what --strict fails on): the ZMP outside the support
// polygon, a held link that moves on the floor, a joint written beyond its limits.
std::vector<std::string> balancedMotionWarnings(MotionJob& job, const BodyMotion& motion,
                                                const FrameWindows& windows,
                                                const SupportMargin& margin, int numThreads = 1);

}  // namespace vlm::apps
