#pragma once
// The robot models and motions the benchmarks run on, found through the directories that
// CMake passes in (VLM_BENCH_DATA_DIR, VLM_BENCH_SHARED_MODELS_DIR).
#include <memory>
#include <string>
#include <vector>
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

// The robots every family of benchmarks runs on: the sample humanoid (data/humanoid.urdf, from
// its left foot) and the public Talos (talos_reduced.urdf in the shared models folder, from its
// left sole). One that cannot be found or loaded is left out and named in *skipped.
std::vector<BenchModel> robotModels(std::string* skipped);

// The same robot with every link on a fixed joint merged into the link it hangs from, as one
// would by hand in its URDF: the merged links' mass, CM and inertia go to the nearest link
// that is the root or has a movable joint, the offsets of the movable joints below them are
// composed through them. `keptLinkOf` maps each link index of `body` to the index of the
// link of the merged body that carries it.
BodyPtr mergeFixedLinks(const Body& body, std::vector<int>* keptLinkOf = nullptr);

// A serial chain of n links from a root, on revolute joints about x, y and z in turn, 0.1 m
// apart, 1 kg each with a CM off the joint axis.
BodyPtr makeChain(int numLinks);

// The sample humanoid (data/humanoid.urdf) with the walking sample (data/motions/walk.yaml)
// and its pose provider, loaded once; null with the reason in *error when either is missing
// or faulty.
struct WalkSample {
    UrdfModel model;
    std::unique_ptr<KeyPoseProvider> provider;
};
const WalkSample* walkSample(std::string* error);

}  // namespace vlm::bench
