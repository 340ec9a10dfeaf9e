#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include "host/FrameShares.h"
#include "host/ZmpAnalysis.h"
#include "mujoco/MujocoModelImpl.h"

namespace vlm::mujoco {

namespace {

// The floor's give: the contacts' time constant (MuJoCo's solref) in steps of the simulation, a
// stiff floor within MuJoCo's advice of at least two.
constexpr double kContactSteps = 5.0;

// What every run of one motion shares: the frames simulated and which slots are on the floor at
// each (looked up once, on the calling thread).
struct Prepared {
    int first = 0;
    int last = 0;
    int numSlots = 0;
    std::vector<unsigned char> inContact; // frame (from first) × slot
    bool contact(int f, int slot) const
    {
        return inContact[static_cast<std::size_t>(f - first) * static_cast<std::size_t>(numSlots) +
                         static_cast<std::size_t>(slot)] != 0;
    }
};

std::string prepare(const MujocoModel& model, const BodyMotion& motion, const ContactSchedule& contacts,
                    const SimulationOptions& o, Prepared& p)
{
    if (!model.isLoaded()) return "no MuJoCo model loaded";
    const MujocoModel::Impl& m = model.impl();
    const Body& body = *m.body;
    const int numFrames = motion.numFrames();
    const double rate = motion.frameRate();
    if (numFrames < 2 || motion.numLinks() < 1 || !(rate > 0.0) || !std::isfinite(rate) ||
        motion.numJoints() < body.numJoints()) {
        return "the motion needs at least two frames, a root pose, every joint and a positive frame rate";
    }
    p.first = o.firstFrame;
    p.last = o.lastFrame < 0 ? numFrames - 1 : std::min(o.lastFrame, numFrames - 1);
    if (p.first < 0 || p.first > p.last - 1) {
        return "the first frame written, " + std::to_string(o.firstFrame) + ", leaves fewer than two frames of the motion's " +
               std::to_string(numFrames) + " to simulate";
    }
    if (!(o.timeStep > 0.0) || o.timeStep > 0.5 / rate) return "the time step must be positive and at most half a frame";
    if (!std::isfinite(o.gravity)) return "gravity must be finite";
    if (!(o.servoBandwidth > 0.0) || !std::isfinite(o.servoBandwidth)) return "the servo bandwidth must be positive";
    if (!(o.fallTilt > 0.0) || !(o.liftThreshold >= 0.0) || !(o.afterFall >= 0.0)) {
        return "the fall tilt must be positive, the lift threshold and the time after a fall not negative";
    }
    int bad = 0;
    if (!motionIsFinite(motion, body.numJoints(), p.first, p.last, &bad)) {
        return "frame " + std::to_string(bad) + " of the motion has a joint value or root pose that is not finite";
    }
    p.numSlots = static_cast<int>(contacts.soles.size());
    for (const Sole& s : contacts.soles) {
        if (s.linkIndex < 0 || s.linkIndex >= body.numLinks()) {
            return "the contacts name link " + std::to_string(s.linkIndex) + ", which the robot does not have";
        }
    }
    if (p.numSlots > 0 && !contacts.isContact) return "the contacts have soles but no function that says when they touch the floor";
    p.inContact.assign(static_cast<std::size_t>(p.last - p.first + 1) * static_cast<std::size_t>(p.numSlots), 0);
    std::vector<char> checked(static_cast<std::size_t>(p.numSlots), 0);
    for (int f = p.first; f <= p.last; ++f) {
        const double t = contactTime(contacts, f, rate);
        for (int slot = 0; slot < p.numSlots; ++slot) {
            if (!contacts.isContact(slot, t)) continue;
            p.inContact[static_cast<std::size_t>(f - p.first) * static_cast<std::size_t>(p.numSlots) +
                        static_cast<std::size_t>(slot)] = 1;
            if (checked[static_cast<std::size_t>(slot)]) continue;
            checked[static_cast<std::size_t>(slot)] = 1;
            const Sole& sole = contacts.soles[static_cast<std::size_t>(slot)];
            if (!hasSize(sole) || m.soleOfLink[static_cast<std::size_t>(sole.linkIndex)] < 0) {
                return "link \"" + body.link(sole.linkIndex)->name +
                       "\" is planned on the floor but has no sole in the MuJoCo model";
            }
        }
    }
    return std::string();
}

std::string checkController(const ControllerVariant& c)
{
    if (!(c.servoRate > 0.0) || !std::isfinite(c.servoRate)) return "the servo rate must be positive";
    if (!(c.positionGain >= 0.0) || !std::isfinite(c.positionGain)) return "the position gain must not be negative";
    if (!(c.friction >= 0.0) || !std::isfinite(c.friction)) return "the friction must not be negative";
    return std::string();
}

// The whole robot's moment of inertia [kg·m²] about the axis of `joint` (a hinge) as the body
// is posed, each link's about its CM plus its mass at its CM's distance from the axis; its mass
// [kg] for a slide joint.
double inertiaAboutJoint(const Body& body, const Link& joint)
{
    if (joint.jointType == JointType::Prismatic) return body.totalMass();
    const Vector3 a = joint.attitude * joint.jointAxis;
    double inertia = 0.0;
    for (int l = 0; l < body.numLinks(); ++l) {
        const Link& link = *body.link(l);
        const Vector3 ra = link.attitude.transpose() * a;
        const Vector3 c = link.position + link.attitude * link.localCm;
        inertia += ra.dot(link.inertia * ra) + link.mass * (c - joint.position).cross(a).squaredNorm();
    }
    return inertia;
}

double angleBetween(const Vector3& a, const Vector3& b)
{
    return std::acos(std::clamp(a.normalized().dot(b.normalized()), -1.0, 1.0));
}

// A compiled model's copy and its data, freed together.
struct EngineRun {
    mjModel* model = nullptr;
    mjData* data = nullptr;
    EngineRun() = default;
    EngineRun(const EngineRun&) = delete;
    EngineRun& operator=(const EngineRun&) = delete;
    ~EngineRun()
    {
        if (data) mj_deleteData(data);
        if (model) mj_deleteModel(model);
    }
};

// The planned joint values and velocities of two consecutive frames a and a + 1, the reference
// between them; each frame's from the host's stencil (setMotionFrameState) when first needed.
class PlanWindow {
public:
    PlanWindow(Body& body, const BodyMotion& motion, int first, int last)
        : body_(body), motion_(motion), first_(first), last_(last)
    {
        const auto n = static_cast<std::size_t>(body.numJoints());
        for (auto* v : {&q_[0], &q_[1], &v_[0], &v_[1]}) v->assign(n, 0.0);
    }

    // Frames f and f + 1 at hand.
    void reach(int f)
    {
        if (f == a_) return;
        if (f == a_ + 1) {
            std::swap(q_[0], q_[1]);
            std::swap(v_[0], v_[1]);
            load(f + 1, 1);
        } else {
            load(f, 0);
            load(f + 1, 1);
        }
        a_ = f;
    }
    double q(int k, int j) const { return q_[k][static_cast<std::size_t>(j)]; }
    double v(int k, int j) const { return v_[k][static_cast<std::size_t>(j)]; }

private:
    void load(int f, int k)
    {
        setMotionFrameState(body_, motion_, f, first_, last_);
        for (int j = 0; j < body_.numJoints(); ++j) {
            q_[k][static_cast<std::size_t>(j)] = body_.joint(j)->jointValue;
            v_[k][static_cast<std::size_t>(j)] = body_.joint(j)->jointVelocity;
        }
    }

    Body& body_;
    const BodyMotion& motion_;
    int first_, last_;
    int a_ = -2;
    std::vector<double> q_[2], v_[2];
};

bool unstable(const mjData* d)
{
    return d->warning[mjWARN_BADQPOS].number > 0 || d->warning[mjWARN_BADQVEL].number > 0 ||
           d->warning[mjWARN_BADQACC].number > 0;
}

// One simulation on `body` (the model's, or a copy on another thread).
void run(const MujocoModel::Impl& m, Body& body, const BodyMotion& motion, const ContactSchedule& contacts,
         const Prepared& p, const SimulationOptions& o, SimulationReport& r)
{
    r = SimulationReport();
    const std::string bad = checkController(o.controller);
    if (!bad.empty()) {
        r.error = bad;
        return;
    }
    const auto wallStart = std::chrono::steady_clock::now();
    const int numFrames = motion.numFrames();
    const double rate = motion.frameRate();
    const int nJ = body.numJoints();
    const double dt = o.timeStep;
    const ControllerVariant& c = o.controller;
    const int first = p.first, last = p.last;

    EngineMessages messages;
    EngineRun engine;
    try {
        engine.model = mj_copyModel(nullptr, m.model);
        mjModel& sm = *engine.model;
        sm.opt.timestep = dt;
        sm.opt.gravity[0] = 0.0;
        sm.opt.gravity[1] = 0.0;
        sm.opt.gravity[2] = -o.gravity;
        for (int g = 0; g < sm.ngeom; ++g) {
            sm.geom_friction[3 * g] = c.friction;
            sm.geom_solref[mjNREF * g] = kContactSteps * dt;
            sm.geom_solref[mjNREF * g + 1] = 1.0;
        }

        // The plan's first frame: the robot's start, and the pose the servos are scaled by.
        setMotionFrameState(body, motion, first, first, last);
        for (int i = 0; i < nJ; ++i) {
            const double inertia = std::max(inertiaAboutJoint(body, *body.joint(i)), 1e-12);
            const double kv = o.servoBandwidth * inertia;
            sm.dof_armature[m.jointDof[static_cast<std::size_t>(i)]] = o.armatureShare * inertia;
            sm.actuator_gainprm[i * mjNGAIN] = kv;
            sm.actuator_biasprm[i * mjNBIAS + 1] = -kv * c.positionGain;
            sm.actuator_biasprm[i * mjNBIAS + 2] = -kv;
        }
        engine.data = mj_makeData(engine.model);
        mjData* d = engine.data;
        engineState(m, body, d->qpos, d->qvel, nullptr);
        d->time = first / rate;

        if (o.recordTrajectory) {
            r.trajectory.setFrameRate(rate);
            r.trajectory.setDimension(numFrames, nJ, 1);
            r.tilt.assign(static_cast<std::size_t>(numFrames), 0.0);
            // Frames before the first written one hold the motion's pose there.
            for (int f = 0; f < first; ++f) {
                r.trajectory.linkPositionSeq().at(f, 0) = motion.linkPositionSeq().at(first, 0);
                for (int j = 0; j < nJ; ++j) r.trajectory.jointValueSeq().at(f, j) = motion.jointValueSeq().at(first, j);
            }
        }

        PlanWindow plan(body, motion, first, last);
        // The servos get a new reference (value and velocity) every stepsPerUpdate steps and, in
        // between, carry its value forward with its velocity, as a drive does with its setpoint.
        const double period = std::min(1.0 / (c.servoRate * dt), 1e9); // [steps]
        const int stepsPerUpdate = std::max(1, static_cast<int>(std::lround(period)));
        std::vector<double> heldValue(static_cast<std::size_t>(nJ), 0.0), heldVelocity(static_cast<std::size_t>(nJ), 0.0);
        const int firstStep = static_cast<int>(std::lround(first / rate / dt));
        int step = firstStep;
        int updateStep = firstStep;
        int lastFrame = -1;      // last frame recorded from the simulation
        double stopTime = 1e300; // [s] the simulation ends here after a fall
        for (int f = first; f <= last; ++f) {
            const double frameTime = f / rate;
            if (frameTime > stopTime) break;
            // Step to the frame's time.
            const int target = static_cast<int>(std::lround(frameTime / dt));
            for (; step < target; ++step) {
                if ((step - firstStep) % stepsPerUpdate == 0) {
                    const double u = step * dt * rate;
                    const int f0 = std::clamp(static_cast<int>(std::floor(u)), first, last - 1);
                    const double s = std::clamp(u - f0, 0.0, 1.0);
                    plan.reach(f0);
                    for (int j = 0; j < nJ; ++j) {
                        const auto k = static_cast<std::size_t>(j);
                        referenceBetweenFrames(c.interpolation, plan.q(0, j), plan.q(1, j), plan.v(0, j), plan.v(1, j), s,
                                               1.0 / rate, heldValue[k], heldVelocity[k]);
                    }
                    updateStep = step;
                }
                const double held = (step - updateStep) * dt; // [s] since the reference came
                for (int j = 0; j < nJ; ++j) {
                    const auto k = static_cast<std::size_t>(j);
                    d->ctrl[j] = heldVelocity[k] + c.positionGain * (heldValue[k] + heldVelocity[k] * held);
                }
                mj_step(engine.model, d);
                if (unstable(d)) {
                    countDataWarnings(d, messages, r.engineWarnings, r.firstEngineWarning);
                    char when[64];
                    std::snprintf(when, sizeof when, "%.3f s", step * dt);
                    r.error = "MuJoCo's simulation became unstable at " + std::string(when) +
                              (r.firstEngineWarning.empty() ? std::string() : ": " + r.firstEngineWarning);
                    r.trajectory = BodyMotion();
                    r.tilt.clear();
                    return;
                }
            }
            lastFrame = f;

            // Record the frame: the root from MuJoCo's coordinates, the soles from its kinematics.
            mj_kinematics(engine.model, d);
            const Vector3 position(d->qpos[0], d->qpos[1], d->qpos[2]);
            const Matrix3 attitude = Eigen::Quaterniond(d->qpos[3], d->qpos[4], d->qpos[5], d->qpos[6]).normalized().toRotationMatrix();
            if (o.recordTrajectory) {
                Affine3& out = r.trajectory.linkPositionSeq().at(f, 0);
                out.linear() = attitude;
                out.translation() = position;
                for (int j = 0; j < nJ; ++j) r.trajectory.jointValueSeq().at(f, j) = d->qpos[m.jointQpos[static_cast<std::size_t>(j)]];
            }
            const Affine3& planned = motion.linkPositionSeq().at(f, 0);
            const double tilt = angleBetween(attitude.col(2), planned.linear().col(2));
            if (o.recordTrajectory) r.tilt[static_cast<std::size_t>(f)] = tilt;
            if (tilt > r.maxTilt) {
                r.maxTilt = tilt;
                r.maxTiltTime = frameTime;
            }
            if (tilt >= o.fallTilt && r.fallTime < 0.0) {
                r.fallTime = frameTime;
                stopTime = frameTime + o.afterFall;
            }
            const double drift = (position - planned.translation()).head<2>().norm();
            r.maxRootDrift = std::max(r.maxRootDrift, drift);
            r.finalRootDrift = drift;

            // Soles planned on the floor: the rise of each one's lowest corner off its plan.
            bool posed = false;
            for (int slot = 0; slot < p.numSlots; ++slot) {
                if (!p.contact(f, slot)) continue;
                if (!posed) {
                    for (int j = 0; j < nJ; ++j) body.joint(j)->jointValue = motion.jointValueSeq().at(f, j);
                    body.rootLink()->position = planned.translation();
                    body.rootLink()->attitude = planned.linear();
                    body.calcForwardKinematics(false, false);
                    posed = true;
                }
                const Sole& sole = contacts.soles[static_cast<std::size_t>(slot)];
                const Link& link = *body.link(sole.linkIndex);
                const int b = engineBody(sole.linkIndex);
                const Eigen::Map<const Eigen::Matrix<mjtNum, 3, 3, Eigen::RowMajor>> Rb(d->xmat + 9 * b);
                const Eigen::Map<const Vector3> pb(d->xpos + 3 * b);
                double lift = 1e300;
                for (const Vector3& corner : soleCorners(sole)) {
                    lift = std::min(lift, (pb + Rb * corner).z() - (link.position + link.attitude * corner).z());
                }
                r.maxFootLift = std::max(r.maxFootLift, lift);
                if (lift >= o.liftThreshold && r.firstLiftTime < 0.0) r.firstLiftTime = frameTime;
            }
        }
        // After an early stop the remaining frames hold the last simulated pose.
        if (o.recordTrajectory) {
            for (int f = lastFrame + 1; f < numFrames; ++f) {
                r.trajectory.linkPositionSeq().at(f, 0) = r.trajectory.linkPositionSeq().at(lastFrame, 0);
                for (int j = 0; j < nJ; ++j) r.trajectory.jointValueSeq().at(f, j) = r.trajectory.jointValueSeq().at(lastFrame, j);
                r.tilt[static_cast<std::size_t>(f)] = r.tilt[static_cast<std::size_t>(lastFrame)];
            }
        }
        r.simulatedTime = (step - firstStep) * dt;
        r.upright = r.fallTime < 0.0;
        countDataWarnings(d, messages, r.engineWarnings, r.firstEngineWarning);
    } catch (const EngineError& e) {
        const int warnings = messages.count();
        const std::string firstWarning = messages.first();
        r = SimulationReport();
        r.error = "MuJoCo: " + std::string(e.what());
        r.engineWarnings = warnings;
        r.firstEngineWarning = firstWarning;
        return;
    }
    r.wallTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    r.valid = true;
}

}  // namespace

SimulationReport simulate(const MujocoModel& model, const BodyMotion& motion, const ContactSchedule& contacts,
                          const SimulationOptions& options)
{
    SimulationReport r;
    Prepared p;
    r.error = prepare(model, motion, contacts, options, p);
    if (!r.error.empty()) return r;
    run(model.impl(), *model.impl().body, motion, contacts, p, options, r);
    return r;
}

VariantsReport simulateVariants(const MujocoModel& model, const BodyMotion& motion, const ContactSchedule& contacts,
                                const SimulationOptions& options, const std::vector<ControllerVariant>& variants,
                                int numThreads)
{
    VariantsReport out;
    out.variants = variants;
    out.runs.resize(variants.size());
    Prepared p;
    const std::string refused = prepare(model, motion, contacts, options, p);
    if (!refused.empty()) {
        for (SimulationReport& r : out.runs) r.error = refused;
    } else if (!variants.empty()) {
        const MujocoModel::Impl& m = model.impl();
        const int n = std::min(threadsOrMachine(numThreads), static_cast<int>(variants.size()));
        runTasks(n, [&](int k) {
            const BodyPtr body = m.body->clone(); // each thread poses its own
            for (std::size_t v = static_cast<std::size_t>(k); v < variants.size(); v += static_cast<std::size_t>(n)) {
                SimulationOptions o = options;
                o.controller = variants[v];
                o.recordTrajectory = false;
                run(m, *body, motion, contacts, p, o, out.runs[v]);
            }
        });
    }
    out.verdict = verdictOverRuns(out.runs);
    return out;
}

}  // namespace vlm::mujoco
