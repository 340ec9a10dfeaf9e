#include "job/ReportRun.h"
#include <nlohmann/json.hpp>
#include "host/io/RobotModel.h"
#include "job/RunPipeline.h"
#include "report/Report.h"

namespace vlm::apps {

namespace {

report::ZmpErrors errorsOf(const ZmpTrack& t)
{
    report::ZmpErrors e;
    e.maxX = t.x.max;
    e.maxY = t.y.max;
    e.rmsX = t.x.rms;
    e.rmsY = t.y.rms;
    e.maxHorizontal = t.maxHorizontal;
    return e;
}

}  // namespace

bool htmlReportAvailable() { return report::reportAvailable(); }

bool renderRunReport(MotionJob& job, const RunResult& run, const std::vector<std::string>& meshPaths,
                     std::string& html, std::string* error)
{
    const RunSummary& s = run.summary;
    if (!run.balanced || !run.unbalanced || !job.robot) {
        if (error) *error = job.motionPath + ": the run kept no motions for the report";
        return false;
    }
    const BodyMotion& balanced = *run.balanced;
    const BodyMotion& unbalanced = *run.unbalanced;
    const std::vector<Vector3>& desired = run.desired;
    const FrameWindows& w = s.windows;
    const Body& body = *job.body();
    report::ReportData r;
    const std::size_t slash = s.motionPath.rfind('/');
    r.title = slash == std::string::npos ? s.motionPath : s.motionPath.substr(slash + 1);
    for (int f = w.beginFrame; f <= w.endFrame; ++f) r.times.push_back(f / w.frameRate);
    r.desiredZmp = desired;
    r.unbalancedZmp = s.unbalanced.zmp;
    r.balancedZmp = s.balanced.zmp;
    r.cm = s.balanced.cm;
    for (const std::vector<Eigen::Vector2d>& polygon : supportPolygons(job, balanced, w)) {
        std::vector<report::Point2> points;
        for (const Eigen::Vector2d& p : polygon) points.push_back({p.x(), p.y()});
        r.supportPolygonSeq.push_back(std::move(points));
    }
    if (w.smootherFrames > 0) {
        const double k = w.frameRate, n = w.smootherFrames;
        r.smootherWindows = {{w.filterBeginFrame / k, (w.filterBeginFrame + n - 1) / k, "boundary smoother"},
                             {(w.endFrame - n + 1) / k, w.endFrame / k, "boundary smoother"}};
    }
    for (int j = 0; j < body.numJoints(); ++j) r.jointNames.push_back(body.joint(j)->jointName);
    r.balanced = report::reportMotionFrom(balanced, w.beginFrame, w.endFrame);
    r.unbalanced = report::reportMotionFrom(unbalanced, w.beginFrame, w.endFrame);

    report::ReportSummary& sum = r.summary;
    sum.robot = s.robotPath;
    sum.motion = s.motionPath;
    sum.numJoints = s.numJoints;
    sum.mass = s.totalMass;
    sum.numIterations = s.settings.numIterations;
    for (const BalancerSetting& setting : balancerSettings()) {
        const double v = setting.get(s.settings);
        std::string text;
        switch (setting.rule.kind) {
        case SettingKind::Switch: text = v != 0.0 ? "on" : "off"; break;
        case SettingKind::Choice: text = setting.rule.choices[static_cast<std::size_t>(v)]; break;
        default: text = formatSettingNumber(v) + (*setting.rule.unit ? std::string(" ") + setting.rule.unit : "");
        }
        sum.settings.emplace_back(setting.rule.key, text);
    }
    sum.settings.emplace_back("frame-rate", formatSettingNumber(s.generation.frameRate) + " frames/s");
    sum.before = errorsOf(s.unbalanced);
    sum.after = errorsOf(s.balanced);
    sum.marginKnown = s.margin.known;
    sum.marginMin = s.margin.min;
    sum.marginTime = s.margin.time;
    sum.waistShift = s.waistShift.max;
    sum.warnings = s.warnings;
    // The physics checks exactly as the JSON summary writes them: the page makes its table of
    // whatever they hold.
    if (!s.physics.empty()) {
        try {
            const nlohmann::json summary = nlohmann::json::parse(formatSummaryJson(s), nullptr, false);
            if (summary.is_object() && summary.contains("physics")) sum.physicsJson = summary["physics"].dump();
        } catch (const nlohmann::json::exception&) {
            // A summary that cannot be written as JSON (a name that is not UTF-8) is said where
            // --json is asked; the report goes without its physics table then.
        }
    }

    // The robot as loaded, drawn from its geometry (read from the text the run read); meshes are
    // found and read by the host's one rule (host/io/MeshFile.h) as the geometry is loaded, as
    // for the 3D view.
    r.body = job.body();
    if (!loadRobotVisualGeometryFromString(job.robot->urdf, job.robot->path, body, r.geometry, meshPaths, error)) {
        return false;
    }
    return report::renderReport(r, html, error);
}

}  // namespace vlm::apps
