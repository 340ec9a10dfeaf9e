#include "job/PhysicsRun.h"
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include "host/FrameShares.h"
#include "job/ZmpReport.h"
#ifdef VELMORA_WITH_PHYSICS
#include "physics/PhysicsCheck.h"
#endif
#ifdef VELMORA_WITH_MUJOCO
#include "mujoco/MujocoCheck.h"
#endif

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


// The inverse dynamics' options of every engine for the job's motion over `windows`: the
// floor at the height of the desired ZMP at the first frame written.
template <class Options>
Options inverseDynamicsOptions(MotionJob& job, const FrameWindows& windows, const PhysicsSettings& settings)
{
    Options io;
    io.gravity = settings.gravity;
    io.firstFrame = windows.beginFrame;
    if (job.provider->seek(windows.beginTime)) {
        if (const auto z = job.provider->zmp()) io.copHeight = z->z();
    }
    return io;
}

// The figures every engine's reports give alike.
template <class Id, class Sim>
void fillFigures(const Id& id, const Sim& sim, PhysicsFigures& out)
{
    out.valid = id.valid;
    out.error = id.valid ? sim.error : id.error;
    out.feasible = id.feasible();
    out.supportKnown = id.supportKnown;
    out.minMargin = id.minMargin;
    out.minMarginTime = id.minMarginTime;
    out.framesOutside = id.framesOutside;
    out.maxFrictionRatio = id.maxFrictionRatio;
    out.minVerticalForce = id.minVerticalForce;
    out.minVerticalForceTime = id.minVerticalForceTime;
    out.flight = id.flight;
    out.nearLiftOff = id.nearLiftOff;
    out.simulated = sim.valid;
    out.upright = sim.upright;
    out.fallTime = sim.fallTime;
    out.maxTilt = sim.maxTilt;
    out.maxFootLift = sim.maxFootLift;
    out.maxRootDrift = sim.maxRootDrift;
}

// The per-frame figures of both checks over the frames written, with the support polygons of
// those frames (supportPolygons).
template <class Id, class Sim>
void fillSeries(const Id& id, const Sim& sim, double fallTilt, const FrameWindows& windows,
                const std::vector<std::vector<Eigen::Vector2d>>& polygons, PhysicsSeries& s)
{
    s.frameRate = windows.frameRate;
    s.firstFrame = windows.beginFrame;
    s.fallTilt = fallTilt;
    s.fallTime = sim.valid ? sim.fallTime : -1.0;
    const auto n = static_cast<std::size_t>(std::max(0, windows.numFrames()));
    const auto first = static_cast<std::size_t>(windows.beginFrame);
    if (sim.valid && sim.tilt.size() >= first + n) {
        s.tilt.assign(sim.tilt.begin() + static_cast<std::ptrdiff_t>(first),
                      sim.tilt.begin() + static_cast<std::ptrdiff_t>(first + n));
    }
    if (!id.valid || id.frames.size() < first + n) return;
    s.cop.reserve(n);
    s.margin.reserve(n);
    s.hasSupport.reserve(n);
    s.supportMin.reserve(n);
    s.supportMax.reserve(n);
    Vector3 lo = Vector3::Zero(), hi = Vector3::Zero();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& w = id.frames[first + i];
        s.cop.push_back(w.cop);
        s.margin.push_back(w.margin);
        s.hasSupport.push_back(w.hasSupport ? 1 : 0);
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
    bool dart = false, mujoco = false; // loaded
#ifdef VELMORA_WITH_PHYSICS
    physics::PhysicsModel dartModel;
#endif
#ifdef VELMORA_WITH_MUJOCO
    mujoco::MujocoModel mujocoModel;
#endif
    BodyMotion simulated;
    std::string notes; // what the loads said of the robot, with the first check

    void checkDart(MotionJob& job, const BodyMotion& motion, const FrameWindows& windows, const std::string& label,
                   const PhysicsSettings& settings, PhysicsFigures& out, PhysicsSeries* series, bool keep);
    void checkMujoco(MotionJob& job, const BodyMotion& motion, const FrameWindows& windows, const std::string& label,
                     const PhysicsSettings& settings, PhysicsFigures& out, PhysicsSeries* series, bool keep);
};

PhysicsRun::PhysicsRun() : impl_(std::make_unique<Impl>()) {}
PhysicsRun::~PhysicsRun() = default;

bool PhysicsRun::load(MotionJob& job, PhysicsEngine engine, std::string* error, const std::vector<std::string>& meshDirs)
{
    Impl& m = *impl_;
    m.dart = m.mujoco = false;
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
    const std::vector<Sole> soles = jobSoles(job);
#ifdef VELMORA_WITH_PHYSICS
    if (usesDart(engine)) {
        if (!m.dartModel.loadFromString(job.robot->urdf, job.robot->path, job.body(), meshDirs, error, soles)) return false;
        for (const std::string& line : m.dartModel.notes()) m.notes += line + "\n";
        m.dart = true;
    }
#endif
#ifdef VELMORA_WITH_MUJOCO
    if (usesMujoco(engine)) {
        std::vector<Sole> sized;
        for (const Sole& s : soles) {
            if (s.length > 0.0 && s.width > 0.0) sized.push_back(s);
        }
        std::string reason;
        if (!m.mujocoModel.load(job.body(), sized, &reason)) {
            if (error) *error = job.robot->path + ": " + reason;
            return false;
        }
        m.mujoco = true;
    }
#endif
    (void)meshDirs;
    return true;
}

#ifdef VELMORA_WITH_PHYSICS
void PhysicsRun::Impl::checkDart(MotionJob& job, const BodyMotion& motion, const FrameWindows& windows,
                                 const std::string& label, const PhysicsSettings& settings, PhysicsFigures& out,
                                 PhysicsSeries* series, bool keep)
{
    std::vector<int> links;
    for (int slot = 0; slot < job.numContactLinks(); ++slot) links.push_back(job.contactLink(slot));
    const physics::ContactPlan plan = physics::contactPlanFrom(
        *job.body(), motion, links, [&](int slot, double t) { return job.isContact(slot, t); },
        [&](int slot) { return job.sole(slot); }, windows.beginTime, windows.endTime);
    const physics::InverseDynamicsReport id = physics::inverseDynamics(
        dartModel, motion, plan, inverseDynamicsOptions<physics::InverseDynamicsOptions>(job, windows, settings));
    physics::SimulationOptions so;
    so.gravity = settings.gravity;
    so.firstFrame = windows.beginFrame;
    physics::VariantsReport variants;
    if (settings.simulate && id.valid) {
        variants = physics::simulateVariants(dartModel, motion, plan, so, variantsFor(settings), settings.threads);
    }
    const physics::SimulationReport sim = variants.runs.empty() ? physics::SimulationReport() : variants.runs.front();
    fillFigures(id, sim, out);
    if (!variants.runs.empty()) out.variants = variants.verdict;
    out.text = physics::formatPhysicsSummary(label + ", DART", id, sim, variants.runs.empty() ? nullptr : &variants.verdict);
    if (series) fillSeries(id, sim, so.fallTilt, windows, supportPolygons(job, motion, windows), *series);
    if (keep && !variants.runs.empty()) simulated = std::move(variants.runs.front().trajectory);
}
#else
void PhysicsRun::Impl::checkDart(MotionJob&, const BodyMotion&, const FrameWindows&, const std::string&,
                                 const PhysicsSettings&, PhysicsFigures& out, PhysicsSeries*, bool)
{
    out.error = "unavailable";
}
#endif

#ifdef VELMORA_WITH_MUJOCO
void PhysicsRun::Impl::checkMujoco(MotionJob& job, const BodyMotion& motion, const FrameWindows& windows,
                                   const std::string& label, const PhysicsSettings& settings, PhysicsFigures& out,
                                   PhysicsSeries* series, bool keep)
{
    mujoco::ContactSchedule contacts;
    contacts.soles = jobSoles(job);
    contacts.isContact = [&job](int slot, double t) { return job.isContact(slot, t); };
    contacts.beginTime = windows.beginTime;
    contacts.endTime = windows.endTime;
    const mujoco::InverseDynamicsReport id = mujoco::inverseDynamics(
        mujocoModel, motion, contacts, inverseDynamicsOptions<mujoco::InverseDynamicsOptions>(job, windows, settings));
    mujoco::SimulationOptions so;
    so.gravity = settings.gravity;
    so.firstFrame = windows.beginFrame;
    so.controller.friction = settings.friction;
    mujoco::SimulationReport sim;
    mujoco::VariantsReport variants;
    if (settings.simulate && id.valid) {
        // The default controller's run with its trajectory, the others' on threads.
        sim = mujoco::simulate(mujocoModel, motion, contacts, so);
        std::vector<ControllerVariant> rest = variantsFor(settings);
        rest.erase(rest.begin());
        variants = mujoco::simulateVariants(mujocoModel, motion, contacts, so, rest, settings.threads);
        variants.runs.insert(variants.runs.begin(), std::move(sim)); // moved in and out: no copy
        out.variants = verdictOverRuns(variants.runs);
        sim = std::move(variants.runs.front());
    }
    fillFigures(id, sim, out);
    out.text = mujoco::formatMujocoSummary(label, id, sim, out.variants.variants > 0 ? &out.variants : nullptr);
    if (series) fillSeries(id, sim, so.fallTilt, windows, supportPolygons(job, motion, windows), *series);
    if (keep) simulated = std::move(sim.trajectory);
}
#else
void PhysicsRun::Impl::checkMujoco(MotionJob&, const BodyMotion&, const FrameWindows&, const std::string&,
                                   const PhysicsSettings&, PhysicsFigures& out, PhysicsSeries*, bool)
{
    out.error = "unavailable";
}
#endif

void PhysicsRun::check(MotionJob& job, const BodyMotion& motion, const FrameWindows& windows, const std::string& label,
                       const PhysicsSettings& settings, std::vector<PhysicsFigures>& out, PhysicsSeries* series)
{
    Impl& m = *impl_;
    m.simulated = BodyMotion();
    if (series) {
        *series = PhysicsSeries();
        series->label = label;
    }
    bool first = true;
    for (const PhysicsEngine engine : {PhysicsEngine::Dart, PhysicsEngine::Mujoco}) {
        if (!(engine == PhysicsEngine::Dart ? m.dart : m.mujoco)) continue;
        out.emplace_back();
        PhysicsFigures& f = out.back();
        f.label = label;
        f.engine = physicsEngineName(engine);
        PhysicsSeries* s = first ? series : nullptr;
        if (s) s->engine = f.engine;
        if (engine == PhysicsEngine::Dart) {
            m.checkDart(job, motion, windows, label, settings, f, s, first);
        } else {
            m.checkMujoco(job, motion, windows, label, settings, f, s, first);
        }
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
