#include "job/PhysicsRun.h"
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>
#include "host/FrameShares.h"
#include "job/EngineModule.h"
#include "job/ModuleLoader.h"
#include "job/ZmpReport.h"

namespace vlm::apps {

namespace {

#ifdef VELMORA_WITH_PHYSICS
constexpr bool kWithDart = true;
#else
constexpr bool kWithDart = false;
#endif
#ifdef VELMORA_WITH_MUJOCO
constexpr bool kWithMujoco = true;
#else
constexpr bool kWithMujoco = false;
#endif

bool usesDart(PhysicsEngine e) { return e != PhysicsEngine::Mujoco; }
bool usesMujoco(PhysicsEngine e) { return e != PhysicsEngine::Dart; }

// The controller variants of a check: the set (or its first, the default controller, alone),
// each friction scaled by the run's friction against the default controller's (1.0 and 0.7 of
// it).
std::vector<ControllerVariant> variantsFor(const PhysicsSettings& settings)
{
    std::vector<ControllerVariant> out = controllerVariants();
    if (!settings.variants) out.resize(1);
    const double scale = settings.friction / controllerVariants().front().friction;
    for (ControllerVariant& v : out) v.friction *= scale;
    return out;
}

// The soles of the job's contact links, one per slot (one without size where a link has none).
std::vector<Sole> jobSoles(const MotionJob& job)
{
    std::vector<Sole> soles;
    for (int slot = 0; slot < job.numContactLinks(); ++slot) {
        Sole s;
        if (const Sole* sole = job.sole(slot)) s = *sole;
        s.linkIndex = job.contactLink(slot);
        soles.push_back(s);
    }
    return soles;
}


// A new check of `engine` from its module, which is loaded at the first check in this process;
// null with one line in *error when it cannot be.
std::unique_ptr<EngineCheck> newEngineCheck(PhysicsEngine engine, std::string* error)
{
    struct Module {
        std::string error; // why it cannot be loaded
        NewEngineCheck create = nullptr;
        explicit Module(const char* file)
        {
            create = reinterpret_cast<NewEngineCheck>(moduleFunction(file, kEngineCheckEntry, &error));
        }
    };
    const Module* module = nullptr;
    if (engine == PhysicsEngine::Mujoco) {
        static const Module mujoco("libvelmora_mujoco_engine.so");
        module = &mujoco;
    } else {
        static const Module dart("libvelmora_dart_engine.so");
        module = &dart;
    }
    if (!module->create) {
        if (error) *error = "the physics check in " + physicsEngineName(engine) + ": " + module->error;
        return nullptr;
    }
    return std::unique_ptr<EngineCheck>(module->create());
}

// The per-frame figures of a check over the frames written, with the support polygons of
// those frames (supportPolygons).
void fillSeries(EngineCheckResult& r, const FrameWindows& windows,
                const std::vector<std::vector<Eigen::Vector2d>>& polygons, PhysicsSeries& s)
{
    s.frameRate = windows.frameRate;
    s.firstFrame = windows.beginFrame;
    s.fallTilt = r.fallTilt;
    s.fallTime = r.figures.simulated ? r.figures.fallTime : -1.0;
    s.tilt = std::move(r.tilt);
    s.cop = std::move(r.cop);
    s.margin = std::move(r.margin);
    s.hasSupport = std::move(r.hasSupport);
    const std::size_t n = s.cop.size();
    s.supportMin.reserve(n);
    s.supportMax.reserve(n);
    Vector3 lo = Vector3::Zero(), hi = Vector3::Zero();
    for (std::size_t i = 0; i < n; ++i) {
        if (i < polygons.size() && !polygons[i].empty()) {
            lo = hi = Vector3(polygons[i].front().x(), polygons[i].front().y(), 0.0);
            for (const Eigen::Vector2d& p : polygons[i]) {
                lo.head<2>() = lo.head<2>().cwiseMin(p);
                hi.head<2>() = hi.head<2>().cwiseMax(p);
            }
        }
        s.supportMin.push_back(lo);
        s.supportMax.push_back(hi);
    }
}

}  // namespace

const std::vector<std::string>& physicsEngineNames()
{
    static const std::vector<std::string> names = {"dart", "mujoco", "both"};
    return names;
}

const std::string& physicsEngineName(PhysicsEngine engine)
{
    return physicsEngineNames()[static_cast<std::size_t>(engine)];
}

std::string physicsEngineHelp()
{
    return "the engine the physics check runs in: dart (DART), mujoco (MuJoCo) or both\n"
           "(and a line where they disagree on a verdict); default " +
           physicsEngineName(kDefaultPhysicsEngine);
}

bool parsePhysicsEngine(const std::string& name, PhysicsEngine& out, std::string* error)
{
    const std::vector<std::string>& names = physicsEngineNames();
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) {
        if (error) *error = "\"" + name + "\" is not an engine: dart, mujoco or both";
        return false;
    }
    out = static_cast<PhysicsEngine>(it - names.begin());
    return true;
}

bool physicsEngineAvailable(PhysicsEngine engine, std::string* why)
{
    if (usesDart(engine) && !kWithDart) {
        if (why) *why = "dart: unavailable in this build (built without DART, BALANCER_WITH_PHYSICS=OFF)";
        return false;
    }
    if (usesMujoco(engine) && !kWithMujoco) {
        if (why) *why = "mujoco: unavailable in this build (built without MuJoCo, BALANCER_WITH_MUJOCO=OFF)";
        return false;
    }
    return true;
}

bool physicsAvailable() { return physicsEngineAvailable(kDefaultPhysicsEngine); }

const char* physicsUnavailable()
{
    return "unavailable in this build (built without the physics engine, BALANCER_WITH_PHYSICS=OFF)";
}

double defaultFriction() { return controllerVariants().front().friction; }

struct PhysicsRun::Impl {
    PhysicsEngine engine = kDefaultPhysicsEngine;
    std::unique_ptr<EngineCheck> dart, mujoco; // loaded
    BodyMotion simulated;
    std::string notes; // what the loads said of the robot, with the first check
};

PhysicsRun::PhysicsRun() : impl_(std::make_unique<Impl>()) {}
PhysicsRun::~PhysicsRun() = default;

bool PhysicsRun::load(MotionJob& job, PhysicsEngine engine, std::string* error, const std::vector<std::string>& meshDirs)
{
    Impl& m = *impl_;
    m.dart.reset();
    m.mujoco.reset();
    m.notes.clear();
    m.engine = engine;
    std::string why;
    if (!physicsEngineAvailable(engine, &why)) {
        if (error) *error = "the physics check in " + why;
        return false;
    }
    if (!job.robot || !job.body()) {
        if (error) *error = job.motionPath + ": the job has no robot for the physics check";
        return false;
    }
    EngineRobot robot;
    robot.body = job.body();
    robot.text = &job.robot->urdf;
    robot.path = job.robot->path;
    robot.meshDirs = meshDirs;
    robot.soles = jobSoles(job);
    for (const PhysicsEngine e : {PhysicsEngine::Dart, PhysicsEngine::Mujoco}) {
        if (!(e == PhysicsEngine::Dart ? usesDart(engine) : usesMujoco(engine))) continue;
        std::unique_ptr<EngineCheck> check = newEngineCheck(e, error);
        std::vector<std::string> notes;
        if (!check || !check->load(robot, &notes, error)) return false;
        for (const std::string& line : notes) m.notes += line + "\n";
        (e == PhysicsEngine::Dart ? m.dart : m.mujoco) = std::move(check);
    }
    return true;
}

void PhysicsRun::check(MotionJob& job, const BodyMotion& motion, const FrameWindows& windows, const std::string& label,
                       const PhysicsSettings& settings, std::vector<PhysicsFigures>& out, PhysicsSeries* series)
{
    Impl& m = *impl_;
    m.simulated = BodyMotion();
    if (series) {
        *series = PhysicsSeries();
        series->label = label;
    }
    EngineCheckRequest request;
    request.motion = &motion;
    request.label = label;
    request.isContact = [&job](int slot, double t) { return job.isContact(slot, t); };
    request.soleOf = [&job](int slot) { return job.sole(slot); };
    request.beginTime = windows.beginTime;
    request.endTime = windows.endTime;
    request.firstFrame = windows.beginFrame;
    request.numFrames = std::max(0, windows.numFrames());
    request.gravity = settings.gravity;
    // The floor at the height of the desired ZMP at the first frame written.
    if (job.provider->seek(windows.beginTime)) {
        if (const auto z = job.provider->zmp()) request.copHeight = z->z();
    }
    request.friction = settings.friction;
    request.simulate = settings.simulate;
    request.variants = variantsFor(settings);
    request.threads = settings.threads;
    bool first = true;
    for (const PhysicsEngine engine : {PhysicsEngine::Dart, PhysicsEngine::Mujoco}) {
        EngineCheck* check = (engine == PhysicsEngine::Dart ? m.dart : m.mujoco).get();
        if (!check) continue;
        out.emplace_back();
        PhysicsFigures& f = out.back();
        PhysicsSeries* s = first ? series : nullptr;
        request.series = s != nullptr;
        request.keepTrajectory = first;
        EngineCheckResult result;
        check->check(request, result);
        f = std::move(result.figures);
        f.label = label;
        f.engine = physicsEngineName(engine);
        if (s) {
            s->engine = f.engine;
            fillSeries(result, windows, supportPolygons(job, motion, windows), *s);
        }
        if (first) m.simulated = std::move(result.trajectory);
        f.text = m.notes + f.text;
        m.notes.clear();
        first = false;
    }
}

const BodyMotion& PhysicsRun::simulatedMotion() const { return impl_->simulated; }

bool checkRunPhysics(MotionJob& job, const FrameWindows& windows, const BodyMotion* unbalanced,
                     const BodyMotion& balanced, const PhysicsSettings& settings, RunPhysics& out,
                     bool keepSimulated, std::string* error, const std::vector<std::string>& meshDirs)
{
    out = RunPhysics();
    PhysicsRun physics;
    if (!physics.load(job, settings.engine, error, meshDirs)) return false;
    const std::pair<const BodyMotion*, const char*> motions[] = {{unbalanced, "unbalanced"},
                                                                 {&balanced, "balanced"}};
    std::vector<std::vector<PhysicsFigures>> perMotion;
    for (const auto& [motion, label] : motions) {
        if (!motion) continue;
        perMotion.emplace_back();
        out.series.emplace_back();
        physics.check(job, *motion, windows, label, settings, perMotion.back(), &out.series.back());
        out.simulated.emplace_back(keepSimulated ? physics.simulatedMotion() : BodyMotion());
    }
    // Engine by engine, each motion in order.
    const std::size_t engines = perMotion.empty() ? 0 : perMotion.front().size();
    for (std::size_t e = 0; e < engines; ++e) {
        for (std::vector<PhysicsFigures>& figures : perMotion) out.figures.push_back(std::move(figures[e]));
    }
    return true;
}

void addPhysicsToSummary(RunSummary& s, const std::vector<PhysicsFigures>& figures)
{
    s.physics = figures;
    if (figures.empty()) return;
    std::vector<std::string> lines, disagreements;
    char line[512];
    auto engineOf = [](const PhysicsFigures& f) { return f.engine == "mujoco" ? std::string("MuJoCo") : std::string("DART"); };
    const bool several = figures.front().engine != figures.back().engine;
    for (const PhysicsFigures& b : figures) {
        if (b.label != "balanced") continue;
        const std::string in = several ? " in " + engineOf(b) : std::string();
        if (b.variants.falls > 0) {
            std::snprintf(line, sizeof line, "the balanced motion falls in the physics simulation%s, in %d of %d controller variants, first at t = %.2f s",
                          in.c_str(), b.variants.falls, b.variants.variants, b.variants.firstFall);
            lines.emplace_back(line);
        } else if (b.simulated && !b.upright) {
            std::snprintf(line, sizeof line, "the balanced motion falls in the physics simulation%s at t = %.2f s", in.c_str(),
                          b.fallTime);
            lines.emplace_back(line);
        }
        if (b.valid && b.supportKnown && !b.feasible) {
            std::snprintf(line, sizeof line,
                          "in the physics check%s the balanced motion needs a centre of pressure outside "
                          "its support polygon on %d frames (by %.1f mm at most)",
                          in.c_str(), b.framesOutside, b.minMargin < 0.0 ? -1000.0 * b.minMargin : 0.0);
            lines.emplace_back(line);
        }
    }
    // Where two engines checked the same motion: their verdicts side by side.
    for (std::size_t i = 0; i < figures.size(); ++i) {
        for (std::size_t k = i + 1; k < figures.size(); ++k) {
            const PhysicsFigures& a = figures[i];
            const PhysicsFigures& b = figures[k];
            if (a.label != b.label || a.engine == b.engine) continue;
            std::string what;
            if (a.valid && b.valid && a.supportKnown && b.supportKnown && (a.framesOutside == 0) != (b.framesOutside == 0)) {
                what = std::string("the centre of pressure is ") + (a.framesOutside == 0 ? "inside" : "OUTSIDE") + " in " +
                       engineOf(a) + ", " + (b.framesOutside == 0 ? "inside" : "OUTSIDE") + " in " + engineOf(b);
            } else if (a.variants.variants > 0 && b.variants.variants > 0 &&
                       (a.variants.falls > 0) != (b.variants.falls > 0)) {
                what = engineOf(a) + ": " + formatVariantVerdict(a.variants) + "; " + engineOf(b) + ": " +
                       formatVariantVerdict(b.variants);
            }
            if (!what.empty()) disagreements.push_back("the physics engines disagree on the " + a.label + " motion: " + what);
        }
    }
    // After the run's own warnings that fail --strict, before those that do not.
    const auto at = s.warnings.begin() + std::min<std::ptrdiff_t>(s.numStrictWarnings, static_cast<std::ptrdiff_t>(s.warnings.size()));
    s.warnings.insert(at, lines.begin(), lines.end());
    s.numStrictWarnings += static_cast<int>(lines.size());
    s.warnings.insert(s.warnings.begin() + s.numStrictWarnings, disagreements.begin(), disagreements.end());
}

}  // namespace vlm::apps
