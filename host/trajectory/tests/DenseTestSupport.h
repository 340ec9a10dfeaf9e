#pragma once
// What the dense-motion tests share: the sample humanoid, a balancer run configured as the
// settings panel's defaults configure it, and the ZMP error of a motion recomputed from its
// joint values and root poses.
#include <cmath>
#include <cstddef>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "balancer/BalancerSettings.h"
#include "balancer/WaistBalancer.h"
#include "host/ZmpAnalysis.h"
#include "host/io/UrdfLoader.h"
#include "host/trajectory/DenseMotion.h"

namespace vlm::test {

inline std::string dataPath(const std::string& file) { return std::string(VLM_DATA_DIR) + "/" + file; }

// A file's bytes.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first `count` lines of a text, without their line breaks.
inline std::vector<std::string> lines(const std::string& text,
                                      std::size_t count = std::numeric_limits<std::size_t>::max())
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; out.size() < count && std::getline(in, l);) out.push_back(l);
    return out;
}

// Lines as a text, each ended by a line break.
inline std::string joinLines(const std::vector<std::string>& ls)
{
    std::string s;
    for (const std::string& l : ls) s += l + "\n";
    return s;
}

// The fields of a CSV line (no quoting), and fields as one.
inline std::vector<std::string> splitFields(const std::string& line, char separator = ',')
{
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, separator);) out.push_back(f);
    return out;
}
inline std::string joinFields(const std::vector<std::string>& fields, char separator = ',')
{
    std::string s;
    for (std::size_t i = 0; i < fields.size(); ++i) s += (i ? std::string(1, separator) : "") + fields[i];
    return s;
}

struct Humanoid {
    UrdfModel model;
    JointOrder order;
    const BodyPtr& body() const { return model.body; }
};

inline Humanoid loadHumanoid()
{
    Humanoid h;
    std::string error;
    EXPECT_TRUE(loadUrdf(dataPath("humanoid.urdf"), h.model, &error)) << error;
    EXPECT_TRUE(loadUrdfJointOrder(dataPath("humanoid.urdf"), *h.model.body, h.order, &error)) << error;
    return h;
}

// One balancer run with the panel's and the tool bar's defaults (2 iterations, quintic
// boundary smoother of 0.5 s, 1 s before and after the motion) at 100 frames/s.
inline bool balance(const BodyPtr& body, PoseProvider& provider, BodyMotion& out, int iterations = 2,
                    bool allLinks = false)
{
    BalancerSettings settings;
    settings.numIterations = iterations;
    GenerationSettings generation;
    generation.se3 = allLinks;
    WaistBalancer balancer;
    return ::vlm::balance(balancer, body, provider, settings, generation, out);
}

// The largest horizontal distance [m] between the ZMP that `motion` produces (recomputed with
// a separate copy of the model) and the provider's desired ZMP, over the frames from `from`
// to `to` seconds.
inline double maxZmpError(const Body& model, const BodyMotion& motion, PoseProvider& desired, double from,
                          double to)
{
    const int f0 = static_cast<int>(std::lround(from * motion.frameRate()));
    const int f1 = std::min(motion.numFrames() - 1, static_cast<int>(std::lround(to * motion.frameRate())));
    Body& body = const_cast<Body&>(model);
    const MotionZmp z = calcMotionZmp(body, motion, f0, f1, 9.8, 0.0);
    double e = 0.0;
    for (std::size_t i = 0; i < z.zmp.size(); ++i) {
        const double t = (z.firstFrame + static_cast<int>(i)) / motion.frameRate();
        desired.seek(std::clamp(t, desired.beginTime(), desired.endTime()));
        const boost::optional<Vector3> d = desired.zmp();
        if (!d) return 1e300;
        e = std::max(e, std::hypot(z.zmp[i].x() - d->x(), z.zmp[i].y() - d->y()));
    }
    return e;
}

}  // namespace vlm::test
