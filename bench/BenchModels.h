#pragma once
// The robot models and motions the benchmarks run on, found through the directories that
// CMake passes in (VLM_BENCH_DATA_DIR, VLM_BENCH_SHARED_MODELS_DIR).
#include <memory>
#include <string>
#include "host/Body.h"
#include "host/io/UrdfLoader.h"
#include "host/poseseq/KeyPoseProvider.h"

namespace vlm::bench {

std::string dataDir();         // the project's data/ folder
std::string sharedModelsDir(); // the public models folder beside the project; may be absent

// Path of `file` inside dir when that file exists, else an empty string.
std::string existingFile(const std::string& dir, const std::string& file);

// One robot model for the frame evaluation: its body and the link the pose fixes (a foot).
struct BenchModel {
    std::string name;        // as shown in benchmark names
    BodyPtr body;
    int supportFootLink = -1;
};

// Loads a URDF model and looks up its support foot by link name; false (with a reason)
// when the file cannot be loaded or the link is missing.
bool loadBenchModel(const std::string& name, const std::string& path,
                    const std::string& footLinkName, BenchModel& out, std::string* error);

// The sample humanoid (data/humanoid.urdf) with the walking sample (data/motions/walk.yaml)
// and its pose provider, loaded once; null with the reason in *error when either is missing
// or faulty.
struct WalkSample {
    UrdfModel model;
    std::unique_ptr<KeyPoseProvider> provider;
};
const WalkSample* walkSample(std::string* error);

}  // namespace vlm::bench
