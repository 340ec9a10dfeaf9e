#pragma once
// Report data for tests and benchmarks, made with the host and the balancer directly: a URDF
// robot, a key-pose motion through its KeyPoseProvider, the unbalanced motion (no iteration)
// and the balanced one (the panel's defaults: 2 iterations, quintic smoother of 0.5 s), the
// ZMP of both recomputed from the written motions, the CM and the support polygon per frame.
// World coordinates, z up, metres, seconds.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include "balancer/WaistBalancer.h"
#include "host/ZmpAnalysis.h"
#include "host/io/UrdfLoader.h"
#include "host/io/VisualGeometry.h"
#include "host/poseseq/KeyPoseProvider.h"
#include "report/Report.h"

namespace vlm::report::test {

struct ReportRun {
    UrdfModel model;
    std::unique_ptr<KeyPoseProvider> provider;
    BodyMotion balanced, unbalanced;
    double frameRate = 100.0;
};

inline std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Convex hull of points (x, y), counter-clockwise (monotone chain).
inline std::vector<Point2> convexHull(std::vector<Point2> p)
{
    std::sort(p.begin(), p.end(), [](const Point2& a, const Point2& b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    if (p.size() < 3) return p;
    auto cross = [](const Point2& o, const Point2& a, const Point2& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    std::vector<Point2> h(2 * p.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    for (std::size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
        h[k++] = p[i - 1];
    }
    h.resize(k - 1);
    return h;
}

// Poses the body at frame f of a motion written with all link poses: root from link 0.
inline void poseAt(Body& body, const BodyMotion& motion, int f)
{
    const Affine3& root = motion.linkPositionSeq().at(f, 0);
    body.rootLink()->position = root.translation();
    body.rootLink()->attitude = root.linear();
    for (int j = 0; j < body.numJoints(); ++j) body.joint(j)->jointValue = motion.jointValueSeq().at(f, j);
    body.calcForwardKinematics();
}

// Runs the balancer twice on the motion; false with the reason in *error.
inline bool runBalancer(const std::string& urdfPath, const std::string& motionPath, ReportRun& run,
                        std::string* error, double frameRate = 100.0, int numIterations = 2)
{
    if (!loadUrdf(urdfPath, run.model, error)) return false;
    run.provider = loadKeyPoseProvider(motionPath, run.model.body, run.model.soles(), error);
    if (!run.provider) return false;
    run.frameRate = frameRate;
    WaistBalancer balancer;
    balancer.setBody(run.model.body);
    balancer.setFullTimeRange();
    balancer.setMargins(0.0, 1.0, 1.0);
    balancer.setBoundaryConditionType(0);
    balancer.setBoundarySmoother(2, 0.5);
    balancer.setBoundaryCmAdjustment(false, 1.0);
    balancer.setInitialWaistTrajectoryMode(1);
    balancer.setGravity(9.8);
    balancer.setDynamicsTimeRatio(1.0);
    for (int pass = 0; pass < 2; ++pass) {
        BodyMotion& motion = pass == 0 ? run.unbalanced : run.balanced;
        balancer.setNumIterations(pass == 0 ? 0 : numIterations);
        motion.setFrameRate(frameRate);
        if (!balancer.apply(run.provider.get(), motion, true)) {
            if (error) *error = motionPath + ": the balancer failed";
            return false;
        }
    }
    return true;
}

// The report data of a run, over every written frame.
inline ReportData reportDataOf(ReportRun& run, const std::string& urdfPath, const std::string& title,
                               const std::vector<std::string>& packageDirs = {})
{
    ReportData d;
    Body& body = *run.model.body;
    KeyPoseProvider& provider = *run.provider;
    const int n = run.balanced.numFrames();
    const double rate = run.frameRate;
    d.title = title;
    for (int f = 0; f < n; ++f) d.times.push_back(f / rate);

    // Desired ZMP: the provider sought at the frame's time, held to its span.
    for (int f = 0; f < n; ++f) {
        provider.seek(std::clamp(f / rate, provider.beginTime(), provider.endTime()));
        d.desiredZmp.push_back(provider.zmp() ? *provider.zmp() : Vector3::Zero());
    }
    const double zmpHeight = d.desiredZmp.front().z();
    const MotionZmp before = calcMotionZmp(body, run.unbalanced, 0, n - 1, 9.8, zmpHeight);
    const MotionZmp after = calcMotionZmp(body, run.balanced, 0, n - 1, 9.8, zmpHeight);
    d.unbalancedZmp = before.zmp;
    d.balancedZmp = after.zmp;
    d.cm = after.cm;

    // Support polygon: the hull of the soles of held links within 5 mm of the floor (z = 0).
    for (int f = 0; f < n; ++f) {
        poseAt(body, run.balanced, f);
        std::vector<Point2> corners;
        for (int linkIndex : provider.heldLinks()) {
            const Sole* sole = provider.sole(linkIndex);
            if (!sole) continue;
            const Link* link = body.link(linkIndex);
            const Vector3 c = link->position + link->attitude * sole->center;
            if (std::abs(c.z()) > 0.005) continue;
            for (double sx : {-0.5, 0.5}) {
                for (double sy : {-0.5, 0.5}) {
                    const Vector3 p = link->position + link->attitude * (sole->center +
                                                         Vector3(sx * sole->length, sy * sole->width, 0.0));
                    corners.push_back({p.x(), p.y()});
                }
            }
        }
        d.supportPolygonSeq.push_back(convexHull(corners));
    }
    const double window = 0.5; // [s] the smoother's time
    d.smootherWindows = {{d.times.front(), d.times.front() + window - 1.0 / rate, "boundary smoother"},
                         {d.times.back() - window + 1.0 / rate, d.times.back(), "boundary smoother"}};

    for (int j = 0; j < body.numJoints(); ++j) d.jointNames.push_back(body.joint(j)->jointName);
    d.balanced = reportMotionFrom(run.balanced, 0, n - 1);
    d.unbalanced = reportMotionFrom(run.unbalanced, 0, n - 1);

    ReportSummary& s = d.summary;
    s.robot = body.name();
    s.motion = title;
    s.numJoints = body.numJoints();
    s.mass = body.totalMass();
    s.numIterations = 2;
    s.settings = {{"iterations", "2"}, {"boundary smoother", "quintic, 0.5 s"}, {"gravity [m/s²]", "9.8"},
                  {"frame rate [frames/s]", "100"}};
    // Errors over the frames outside the smoother windows.
    const int skip = static_cast<int>(std::lround(window * rate));
    auto errors = [&](const std::vector<Vector3>& zmp) {
        ZmpErrors e;
        double sx = 0.0, sy = 0.0;
        int count = 0;
        for (int f = skip; f < n - skip; ++f) {
            const double ex = std::abs(zmp[f].x() - d.desiredZmp[f].x());
            const double ey = std::abs(zmp[f].y() - d.desiredZmp[f].y());
            e.maxX = std::max(e.maxX, ex);
            e.maxY = std::max(e.maxY, ey);
            e.maxHorizontal = std::max(e.maxHorizontal, std::hypot(ex, ey));
            sx += ex * ex;
            sy += ey * ey;
            ++count;
        }
        e.rmsX = std::sqrt(sx / std::max(count, 1));
        e.rmsY = std::sqrt(sy / std::max(count, 1));
        return e;
    };
    s.before = errors(d.unbalancedZmp);
    s.after = errors(d.balancedZmp);
    // Margin: the balanced ZMP's smallest distance to an edge of its frame's polygon (positive
    // inside; outside, minus its distance to the line of the edge it is farthest beyond).
    s.marginKnown = true;
    s.marginMin = std::numeric_limits<double>::infinity();
    for (int f = 0; f < n; ++f) {
        const std::vector<Point2>& poly = d.supportPolygonSeq[f];
        if (poly.size() < 3) continue;
        double inside = std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < poly.size(); ++k) {
            const Point2& a = poly[k];
            const Point2& b = poly[(k + 1) % poly.size()];
            const double len = std::hypot(b.x - a.x, b.y - a.y);
            const double cross = (b.x - a.x) * (d.balancedZmp[f].y() - a.y) - (b.y - a.y) * (d.balancedZmp[f].x() - a.x);
            inside = std::min(inside, cross / len);
        }
        if (inside < s.marginMin) {
            s.marginMin = inside;
            s.marginTime = d.times[f];
        }
    }
    s.waistShift = maxWaistShift(d.balanced, d.unbalanced);

    // The robot as the host loads it; its meshes found by the host's rule (no resolver: the
    // report reads them from where the rule found them).
    d.body = run.model.body;
    loadVisualGeometry(urdfPath, body, d.geometry, packageDirs);
    return d;
}

// The robot of a report from a URDF document's text, as the host loads it (body and geometry,
// meshes looked for in `modelDir`); false with the loader's line in *error.
inline bool setRobotFromUrdf(ReportData& d, const std::string& urdf, std::string* error = nullptr,
                             const std::string& modelDir = "/nonexistent-model-folder")
{
    UrdfModel model;
    if (!loadUrdfFromString(urdf, "robot.urdf", model, error)) return false;
    d.body = model.body;
    d.geometry = VisualGeometry();
    return loadVisualGeometryFromString(urdf, "robot.urdf", modelDir, *d.body, d.geometry, {}, error);
}

}  // namespace vlm::report::test
