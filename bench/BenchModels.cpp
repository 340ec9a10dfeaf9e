#include "bench/BenchModels.h"
#include <fstream>
#include "host/io/UrdfLoader.h"

namespace vlm::bench {

std::string dataDir() { return VLM_BENCH_DATA_DIR; }
std::string sharedModelsDir() { return VLM_BENCH_SHARED_MODELS_DIR; }

std::string existingFile(const std::string& dir, const std::string& file)
{
    const std::string path = dir + "/" + file;
    return std::ifstream(path).good() ? path : std::string();
}

bool loadBenchModel(const std::string& name, const std::string& path,
                    const std::string& footLinkName, BenchModel& out, std::string* error)
{
    BodyPtr body = loadUrdf(path, error);
    if (!body) return false;
    const Link* foot = body->link(footLinkName);
    if (!foot) {
        if (error) *error = path + ": no link named \"" + footLinkName + "\"";
        return false;
    }
    out.name = name;
    out.body = body;
    out.supportFootLink = foot->index;
    return true;
}

const WalkSample* walkSample(std::string* error)
{
    static WalkSample sample;
    static std::string loadError;
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        const std::string urdf = dataDir() + "/humanoid.urdf";
        const std::string motion = dataDir() + "/motions/walk.yaml";
        if (!loadUrdf(urdf, sample.model, &loadError)) {
            sample.model = UrdfModel();
        } else {
            sample.provider =
                loadKeyPoseProvider(motion, sample.model.body, sample.model.soles(), &loadError);
        }
    }
    if (!sample.provider) {
        if (error) *error = loadError;
        return nullptr;
    }
    return &sample;
}

}  // namespace vlm::bench
