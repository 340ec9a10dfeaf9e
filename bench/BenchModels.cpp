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

BodyPtr mergeFixedLinks(const Body& body, std::vector<int>* keptLinkOf)
{
    // Each link's kept link and its pose there (parents come before children).
    const int n = body.numLinks();
    std::vector<int> kept(n);
    std::vector<Matrix3> rotation(n);     // link to kept-link coordinates
    std::vector<Vector3> translation(n);  // kept-link origin to link origin [m]
    BodyBuilder builder(body.name() + " (fixed links merged)");
    std::vector<const Body::MassCarrier*> carrierOf(n, nullptr);
    for (const Body::MassCarrier& c : body.massCarriers()) carrierOf[c.link->index] = &c;
    int numKept = 0;
    std::vector<int> newIndex(n, -1);
    for (int k = 0; k < n; ++k) {
        const Link& l = *body.link(k);
        if (!l.parent || l.isMovable()) {
            kept[k] = k;
            rotation[k].setIdentity();
            translation[k].setZero();
            newIndex[k] = numKept++;
            BodyBuilder::LinkDescription d;
            d.name = l.name;
            d.jointName = l.jointName;
            d.jointType = l.jointType;
            d.jointAxis = l.jointAxis;
            d.jointLowerLimit = l.jointLowerLimit;
            d.jointUpperLimit = l.jointUpperLimit;
            if (l.parent) {
                // The offset from the kept link above, through the merged fixed links.
                const int p = l.parent->index;
                d.parentName = body.link(kept[p])->name;
                d.offsetTranslation = translation[p] + rotation[p] * l.offsetTranslation;
                d.offsetRotation = rotation[p] * l.offsetRotation;
            }
            if (const Body::MassCarrier* c = carrierOf[k]) {
                d.mass = c->mass;
                d.localCm = c->mass > 0.0 ? Vector3(c->massMoment / c->mass) : Vector3::Zero();
                const Vector3& cm = d.localCm;
                d.inertia = c->inertiaAtOrigin -
                            c->mass * (cm.squaredNorm() * Matrix3::Identity() - cm * cm.transpose());
            }
            builder.addLink(d);
        } else {
            const int p = l.parent->index;
            kept[k] = kept[p];
            rotation[k] = rotation[p] * l.offsetRotation;
            translation[k] = translation[p] + rotation[p] * l.offsetTranslation;
        }
    }
    BodyPtr merged = builder.build();
    if (merged && keptLinkOf) {
        keptLinkOf->resize(n);
        for (int k = 0; k < n; ++k) (*keptLinkOf)[k] = merged->link(body.link(kept[k])->name)->index;
    }
    return merged;
}

std::vector<BenchModel> robotModels(std::string* skipped)
{
    struct Candidate {
        const char* name;
        std::string dir;
        const char* file;
        const char* foot;
    };
    const Candidate candidates[] = {
        {"humanoid", dataDir(), "humanoid.urdf", "l_foot"},
        {"talos_reduced", sharedModelsDir(), "talos_reduced.urdf", "left_sole_link"},
    };
    std::vector<BenchModel> out;
    for (const Candidate& c : candidates) {
        const std::string path = existingFile(c.dir, c.file);
        if (path.empty()) {
            if (skipped) *skipped += std::string(c.name) + ": no " + c.file + " in " + c.dir + "\n";
            continue;
        }
        BenchModel model;
        std::string error;
        if (!loadBenchModel(c.name, path, c.foot, model, &error)) {
            if (skipped) *skipped += std::string(c.name) + ": " + error + "\n";
            continue;
        }
        out.push_back(std::move(model));
    }
    return out;
}

BodyPtr makeChain(int numLinks)
{
    BodyBuilder b("chain" + std::to_string(numLinks));
    const Matrix3 inertia = Vector3(0.01, 0.012, 0.008).asDiagonal();
    b.addLink("link0", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 1.0,
              Vector3(0.02, 0.0, 0.05), inertia);
    const Vector3 axes[] = {Vector3::UnitX(), Vector3::UnitY(), Vector3::UnitZ()};
    for (int i = 1; i < numLinks; ++i) {
        b.addLink("link" + std::to_string(i), "link" + std::to_string(i - 1), JointType::Revolute,
                  axes[i % 3], Vector3(0.0, 0.0, 0.1), 1.0, Vector3(0.02, 0.0, 0.05), inertia);
    }
    return b.build();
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
