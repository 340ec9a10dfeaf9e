#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <Eigen/Eigenvalues>
#include "host/io/UrdfLoader.h"
#include "mujoco/MujocoModelImpl.h"

namespace vlm::mujoco {

// ---------------------------------------------------------------------------------------------
// MuJoCo's messages

namespace {

thread_local EngineMessages* tMessages = nullptr;

// A warning while no check runs on its thread is not ours to report: dropped.
void onWarning(const char* message)
{
    if (tMessages) tMessages->add(message);
}

[[noreturn]] void onError(const char* message) { throw EngineError(oneLine(message ? message : "")); }

}  // namespace

EngineMessages::EngineMessages()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        mju_user_warning = onWarning;
        mju_user_error = onError;
    });
    previous_ = tMessages;
    tMessages = this;
}

EngineMessages::~EngineMessages() { tMessages = previous_; }

void EngineMessages::add(const char* message)
{
    if (count_++ == 0) first_ = oneLine(message ? message : "");
}

std::string oneLine(const std::string& message)
{
    std::string out;
    out.reserve(message.size());
    for (const char c : message) {
        if (c == '\n' || c == '\r' || c == '\t') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

void countDataWarnings(const mjData* d, const EngineMessages& messages, int& count, std::string& first)
{
    count = messages.count();
    first = messages.first();
    for (int w = 0; w < mjNWARNING; ++w) {
        // The first of each kind went through the handler, already counted.
        if (d->warning[w].number > 1) count += d->warning[w].number - 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Shared by the checks

void engineState(const MujocoModel::Impl& m, const Body& body, mjtNum* qpos, mjtNum* qvel, mjtNum* qacc)
{
    const Link& root = *body.rootLink();
    const Matrix3 Rt = root.attitude.transpose();
    Eigen::Quaterniond q(root.attitude);
    q.normalize();
    qpos[0] = root.position.x();
    qpos[1] = root.position.y();
    qpos[2] = root.position.z();
    qpos[3] = q.w();
    qpos[4] = q.x();
    qpos[5] = q.y();
    qpos[6] = q.z();
    if (qvel) {
        const Vector3 w = Rt * root.angularVelocity;
        for (int k = 0; k < 3; ++k) {
            qvel[k] = root.linearVelocity[k];
            qvel[3 + k] = w[k];
        }
    }
    if (qacc) {
        const Vector3 dw = Rt * root.angularAcceleration;
        for (int k = 0; k < 3; ++k) {
            qacc[k] = root.linearAcceleration[k];
            qacc[3 + k] = dw[k];
        }
    }
    const std::size_t nJ = m.jointQpos.size();
    for (std::size_t i = 0; i < nJ; ++i) {
        const Link& j = *body.joint(static_cast<int>(i));
        qpos[m.jointQpos[i]] = j.jointValue;
        if (qvel) qvel[m.jointDof[i]] = j.jointVelocity;
        if (qacc) qacc[m.jointDof[i]] = j.jointAcceleration;
    }
}

bool motionIsFinite(const BodyMotion& motion, int numJoints, int first, int last, int* frame)
{
    for (int f = first; f <= last; ++f) {
        bool finite = motion.linkPositionSeq().at(f, 0).matrix().allFinite();
        for (int j = 0; j < numJoints && finite; ++j) finite = std::isfinite(motion.jointValueSeq().at(f, j));
        if (!finite) {
            if (frame) *frame = f;
            return false;
        }
    }
    return true;
}

double contactTime(const ContactSchedule& contacts, int f, double frameRate)
{
    return std::clamp(f / frameRate, contacts.beginTime, std::max(contacts.beginTime, contacts.endTime));
}

// ---------------------------------------------------------------------------------------------
// The model

namespace {

// The deepest chain of links MuJoCo reads: its XML parser takes 99 levels of elements, and
// the model's text puts two around the bodies (mujoco, worldbody) and one inside (joint,
// inertial, geom).
constexpr int kMaxEngineDepth = 96;
// A joint limit beyond this magnitude [rad or m] is no limit (the host's default is ±1e300).
constexpr double kNoLimit = 1e10;
// Relative rounding allowed in an inertia's symmetry and principal moments, and in an offset
// rotation's orthonormality: far above what reading a file and composing a few rotations leaves,
// far below any fault in a robot's numbers.
constexpr double kRounding = 1e-9;

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// A number as MuJoCo reads it back to the last bit.
std::string num(double x)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

std::string nums(std::initializer_list<double> xs)
{
    std::string out;
    for (const double x : xs) {
        if (!out.empty()) out += ' ';
        out += num(x);
    }
    return out;
}

std::string escaped(const std::string& s)
{
    std::string out;
    for (const char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// The names MuJoCo gets for `wanted` (one kind: bodies or joints): the host's where they are
// usable (not empty, no control characters, the first to take it), else one made up that no
// other name takes.
std::vector<std::string> engineNames(const std::vector<std::string>& wanted, const char* fallback)
{
    std::set<std::string> taken;
    std::vector<char> usable(wanted.size(), 0);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        bool ok = !wanted[i].empty();
        for (const char c : wanted[i]) ok = ok && static_cast<unsigned char>(c) >= 0x20;
        usable[i] = ok && taken.insert(wanted[i]).second;
    }
    std::vector<std::string> out(wanted.size());
    int k = 0;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (usable[i]) {
            out[i] = wanted[i];
            continue;
        }
        do {
            out[i] = std::string(fallback) + "#" + std::to_string(k++);
        } while (!taken.insert(out[i]).second);
    }
    return out;
}

// A body's mass as MuJoCo takes it: mass, CM (link coordinates), principal moments of inertia
// about the CM (ascending) and the rotation of the principal axes into link coordinates.
struct BodyMass {
    double mass = 0.0;
    Vector3 cm = Vector3::Zero();
    Vector3 moments = Vector3::Zero();
    Eigen::Quaterniond axes = Eigen::Quaterniond::Identity();
};

std::string linkLabel(const Link& l) { return "link " + quoted(l.name); }

// What MuJoCo cannot take in a link's own numbers, said in one line; empty when it can.
std::string checkLink(const Link& l)
{
    if (l.parent) {
        if (!l.offsetTranslation.allFinite() || l.offsetTranslation.cwiseAbs().maxCoeff() > kMaxUrdfLength) {
            return linkLabel(l) + ": its joint's offset is not finite or beyond " + num(kMaxUrdfLength) + " m";
        }
        const Matrix3& R = l.offsetRotation;
        if (!R.allFinite() || (R.transpose() * R - Matrix3::Identity()).cwiseAbs().maxCoeff() > kRounding ||
            !(R.determinant() > 0.0)) {
            return linkLabel(l) + ": its joint's offset rotation is not a rotation";
        }
        if (l.isMovable() && (!l.jointAxis.allFinite() || std::fabs(l.jointAxis.norm() - 1.0) > kRounding)) {
            return linkLabel(l) + ": its joint's axis is not a unit vector";
        }
        if (std::isnan(l.jointLowerLimit) || std::isnan(l.jointUpperLimit)) {
            return linkLabel(l) + ": a limit of its joint is not a number";
        }
    }
    if (!std::isfinite(l.mass) || l.mass < 0.0 || l.mass > kMaxUrdfMass) {
        return linkLabel(l) + ": its mass " + num(l.mass) + " kg is not a mass from 0 to " + num(kMaxUrdfMass) + " kg";
    }
    if (!l.localCm.allFinite() || l.localCm.cwiseAbs().maxCoeff() > kMaxUrdfLength) {
        return linkLabel(l) + ": its centre of mass is not finite or beyond " + num(kMaxUrdfLength) + " m";
    }
    const Matrix3& I = l.inertia;
    if (!I.allFinite() || I.cwiseAbs().maxCoeff() > kMaxUrdfInertia) {
        return linkLabel(l) + ": its inertia is not finite or beyond " + num(kMaxUrdfInertia) + " kg m²";
    }
    if ((I - I.transpose()).cwiseAbs().maxCoeff() > kRounding * I.cwiseAbs().maxCoeff()) {
        return linkLabel(l) + ": its inertia is not symmetric";
    }
    return std::string();
}

// Whether a link on a fixed joint below `l` (at any depth, through fixed joints only) has mass.
bool carriesWelded(const Link& l)
{
    for (const Link* c : l.children) {
        if (!c->isMovable() && (c->mass > 0.0 || c->inertia.cwiseAbs().maxCoeff() > 0.0 || carriesWelded(*c))) return true;
    }
    return false;
}

// The mass of each MuJoCo body: that of the host's mass carriers (Body::massCarriers: a link
// with the links welded to it through fixed joints), which moves as one rigid body, and none for
// the welded links; what MuJoCo cannot take said in one line: an inertia with a negative
// principal moment or one that breaks the triangle inequality, a moving body (the root, a
// link on a movable joint) without mass or inertia (each at least mjMINVAL, MuJoCo's own test).
std::string bodyMasses(const Body& b, std::vector<BodyMass>& out)
{
    out.assign(static_cast<std::size_t>(b.numLinks()), BodyMass());
    for (const Body::MassCarrier& c : b.massCarriers()) {
        const Link& link = *c.link;
        BodyMass& m = out[static_cast<std::size_t>(link.index)];
        m.mass = c.mass;
        m.cm = c.mass > 0.0 ? Vector3(c.massMoment / c.mass) : Vector3::Zero();
        const Matrix3 I = c.inertiaAtOrigin - c.mass * (m.cm.squaredNorm() * Matrix3::Identity() - m.cm * m.cm.transpose());
        const Eigen::SelfAdjointEigenSolver<Matrix3> eig(0.5 * (I + I.transpose()));
        Vector3 moments = eig.eigenvalues(); // ascending
        Matrix3 V = eig.eigenvectors();
        if (V.determinant() < 0.0) V.col(0) = -V.col(0);
        const double tol = kRounding * I.cwiseAbs().maxCoeff();
        const std::string who = linkLabel(link) + (carriesWelded(link) ? " with the links welded to it" : "");
        char text[160];
        std::snprintf(text, sizeof text, "%.6g, %.6g, %.6g kg m²", moments[0], moments[1], moments[2]);
        if (moments[0] < -tol) {
            return who + ": its inertia has a negative principal moment (" + text + "), which no body has and MuJoCo refuses";
        }
        moments = moments.cwiseMax(0.0);
        if (moments[0] + moments[1] < moments[2] - tol) {
            return who + ": its principal moments of inertia (" + text +
                   ") break the triangle inequality a + b >= c, which no body does and MuJoCo refuses";
        }
        // Within rounding of the inequality's edge (a flat plate, a thin rod): on it.
        moments[2] = std::min(moments[2], moments[0] + moments[1]);
        m.moments = moments;
        m.axes = Eigen::Quaterniond(V).normalized();
    }
    for (int l = 0; l < b.numLinks(); ++l) {
        const Link& link = *b.link(l);
        const BodyMass& m = out[static_cast<std::size_t>(l)];
        if ((link.parent == nullptr || link.isMovable()) && !(m.mass >= mjMINVAL && m.moments.minCoeff() >= mjMINVAL)) {
            return linkLabel(link) +
                   (link.parent ? " moves on joint " + quoted(link.jointName) : std::string(" is the free-floating root")) +
                   " but carries no mass with inertia, itself or with the links welded to it, which MuJoCo cannot move";
        }
    }
    return std::string();
}

struct MjcfWriter {
    const Body& body;
    const std::vector<BodyMass>& masses;
    const std::vector<Sole>& soles;
    const std::vector<int>& soleOfLink;
    std::vector<std::string> bodyNames;  // per host link
    std::vector<std::string> jointNames; // per host joint
    std::string out;

    void line(int depth, const std::string& text)
    {
        out.append(static_cast<std::size_t>(2 * depth), ' ');
        out += text;
        out += '\n';
    }

    void writeLink(const Link& l, int depth)
    {
        std::string head = "<body name=" + quoted(escaped(bodyNames[static_cast<std::size_t>(l.index)]));
        if (l.parent) {
            const Eigen::Quaterniond q = Eigen::Quaterniond(l.offsetRotation).normalized();
            head += " pos=" + quoted(nums({l.offsetTranslation.x(), l.offsetTranslation.y(), l.offsetTranslation.z()})) +
                    " quat=" + quoted(nums({q.w(), q.x(), q.y(), q.z()}));
        }
        line(depth, head + ">");
        if (!l.parent) {
            line(depth + 1, "<freejoint/>");
        } else if (l.isMovable()) {
            const std::string& name = jointNames[static_cast<std::size_t>(l.jointId)];
            std::string joint = "<joint name=" + quoted(escaped(name)) + " type=" +
                                (l.jointType == JointType::Revolute ? "\"hinge\"" : "\"slide\"") + " pos=\"0 0 0\" axis=" +
                                quoted(nums({l.jointAxis.x(), l.jointAxis.y(), l.jointAxis.z()}));
            const double lo = l.jointLowerLimit, hi = l.jointUpperLimit;
            if (std::fabs(lo) < kNoLimit && std::fabs(hi) < kNoLimit && lo < hi) {
                joint += " limited=\"true\" range=" + quoted(nums({lo, hi}));
            } else {
                joint += " limited=\"false\"";
            }
            line(depth + 1, joint + "/>");
        }
        const BodyMass& p = masses[static_cast<std::size_t>(l.index)];
        if (p.mass > 0.0 || p.moments.maxCoeff() > 0.0) {
            line(depth + 1, "<inertial pos=" + quoted(nums({p.cm.x(), p.cm.y(), p.cm.z()})) +
                                " quat=" + quoted(nums({p.axes.w(), p.axes.x(), p.axes.y(), p.axes.z()})) +
                                " mass=" + quoted(num(p.mass)) +
                                " diaginertia=" + quoted(nums({p.moments[0], p.moments[1], p.moments[2]})) + "/>");
        }
        const int sole = soleOfLink[static_cast<std::size_t>(l.index)];
        if (sole >= 0) {
            for (const Vector3& c : soleCorners(soles[static_cast<std::size_t>(sole)])) {
                line(depth + 1, "<geom class=\"sole\" pos=" +
                                    quoted(nums({c.x(), c.y(), c.z() + kSoleSphereRadius})) + "/>");
            }
        }
        for (const Link* c : l.children) writeLink(*c, depth + 1);
        line(depth, "</body>");
    }

    void write(int numSpheres)
    {
        std::vector<std::string> wanted;
        for (int l = 0; l < body.numLinks(); ++l) wanted.push_back(body.link(l)->name);
        bodyNames = engineNames(wanted, "link");
        wanted.clear();
        for (int i = 0; i < body.numJoints(); ++i) wanted.push_back(body.joint(i)->jointName);
        jointNames = engineNames(wanted, "joint");
        int limited = 0;
        for (int i = 0; i < body.numJoints(); ++i) {
            if (std::fabs(body.joint(i)->jointLowerLimit) < kNoLimit) ++limited;
        }
        // Room for every sphere on the floor and every joint at its limit; MuJoCo's defaults
        // (100 contacts, 500 constraint rows) unless more are needed.
        const int contacts = std::max(100, numSpheres + 10);
        const int rows = std::max(500, 4 * contacts + 2 * limited + 50);
        line(0, "<mujoco model=" + quoted(escaped(body.name().empty() ? std::string("robot") : body.name())) + ">");
        line(1, "<compiler angle=\"radian\" inertiafromgeom=\"false\"/>");
        line(1, "<option timestep=\"0.001\" gravity=\"0 0 -9.8\" integrator=\"implicit\"/>");
        line(1, "<size nconmax=" + quoted(std::to_string(contacts)) + " njmax=" + quoted(std::to_string(rows)) + "/>");
        // Soles touch the floor and nothing else: contype 1 meets the floor's conaffinity 1
        // alone, and no two spheres of the robot meet.
        line(1, "<default><default class=\"sole\"><geom type=\"sphere\" size=" + quoted(num(kSoleSphereRadius)) +
                    " contype=\"1\" conaffinity=\"0\" condim=\"3\" friction=\"1 0.005 0.0001\"/></default></default>");
        line(1, "<worldbody>");
        line(2, "<geom name=\"floor\" type=\"plane\" size=\"0 0 1\" contype=\"0\" conaffinity=\"1\" condim=\"3\" "
                "friction=\"1 0.005 0.0001\"/>");
        writeLink(*body.rootLink(), 2);
        line(1, "</worldbody>");
        // Position servos; their gains are set by each simulation (force = gain·ctrl + bias·(1, q, q̇)).
        if (body.numJoints() > 0) {
            line(1, "<actuator>");
            for (const std::string& name : jointNames) {
                line(2, "<general joint=" + quoted(escaped(name)) + " gainprm=\"0\" biastype=\"affine\" biasprm=\"0 0 0\"/>");
            }
            line(1, "</actuator>");
        }
        line(0, "</mujoco>");
    }
};

// Compiles MJCF text through MuJoCo's virtual file system; null with MuJoCo's reason in `why`.
mjModel* compile(const std::string& text, std::string& why)
{
    const auto vfs = std::make_unique<mjVFS>(); // about 2 MB: never on the stack
    mj_defaultVFS(vfs.get());
    const char* file = "robot.xml";
    const int size = static_cast<int>(text.size()) + 1;
    if (mj_makeEmptyFileVFS(vfs.get(), file, size) != 0) {
        why = "no room for the model in MuJoCo's virtual file system";
        return nullptr;
    }
    const int id = mj_findFileVFS(vfs.get(), file);
    std::memcpy(vfs->filedata[id], text.c_str(), static_cast<std::size_t>(size));
    char error[1000] = "";
    mjModel* model = nullptr;
    try {
        static std::mutex loading; // MuJoCo's parser keeps the last model it read in a global
        const std::lock_guard<std::mutex> lock(loading);
        model = mj_loadXML(file, vfs.get(), error, sizeof error);
    } catch (const EngineError& e) {
        std::snprintf(error, sizeof error, "%s", e.what());
    }
    mj_deleteVFS(vfs.get());
    if (!model) {
        std::string reason = oneLine(error);
        if (reason.rfind("Error: ", 0) == 0) reason.erase(0, 7);
        why = reason.empty() ? std::string("no reason given") : reason;
    }
    return model;
}

}  // namespace

MujocoModel::Impl::~Impl() { clear(); }

void MujocoModel::Impl::clear()
{
    if (idData) mj_deleteData(idData);
    if (idModel) mj_deleteModel(idModel);
    if (model) mj_deleteModel(model);
    idData = nullptr;
    idModel = nullptr;
    model = nullptr;
    body.reset();
    mjcf.clear();
    jointQpos.clear();
    jointDof.clear();
    soles.clear();
    soleOfLink.clear();
}

MujocoModel::MujocoModel() : impl_(std::make_unique<Impl>()) {}
MujocoModel::~MujocoModel() = default;

bool MujocoModel::isLoaded() const { return impl_->model != nullptr; }
const BodyPtr& MujocoModel::body() const { return impl_->body; }
const std::string& MujocoModel::mjcf() const { return impl_->mjcf; }
const mjModel_* MujocoModel::engineModel() const { return impl_->model; }

double MujocoModel::totalMass() const
{
    if (!impl_->model) return 0.0;
    double mass = 0.0;
    for (int b = 0; b < impl_->model->nbody; ++b) mass += impl_->model->body_mass[b];
    return mass;
}

bool MujocoModel::load(BodyPtr body, const std::vector<Sole>& soles, std::string* error)
{
    Impl& m = *impl_;
    m.clear();
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        m.clear();
        return false;
    };
    if (!body) return fail("no robot to write a MuJoCo model of");
    const Body& b = *body;
    const std::string robot = "robot " + quoted(b.name()) + ": ";

    // What MuJoCo cannot take, said before it is handed over.
    std::vector<int> depth(static_cast<std::size_t>(b.numLinks()), 1); // links are stored parents first
    for (int l = 0; l < b.numLinks(); ++l) {
        const Link& link = *b.link(l);
        const std::string why = checkLink(link);
        if (!why.empty()) return fail(robot + why);
        if (link.parent) depth[static_cast<std::size_t>(l)] = depth[static_cast<std::size_t>(link.parent->index)] + 1;
        if (depth[static_cast<std::size_t>(l)] > kMaxEngineDepth) {
            return fail(robot + linkLabel(link) + " hangs " + std::to_string(depth[static_cast<std::size_t>(l)]) +
                        " links deep from the root, and MuJoCo reads chains of at most " + std::to_string(kMaxEngineDepth));
        }
    }
    std::vector<BodyMass> masses;
    const std::string why = bodyMasses(b, masses);
    if (!why.empty()) return fail(robot + why);
    if (!(b.totalMass() > 0.0)) return fail(robot + "it has no mass");
    m.soleOfLink.assign(static_cast<std::size_t>(b.numLinks()), -1);
    int numSpheres = 0;
    for (const Sole& s : soles) {
        if (!hasSize(s)) continue;
        if (s.linkIndex < 0 || s.linkIndex >= b.numLinks()) {
            return fail(robot + "a sole belongs to link " + std::to_string(s.linkIndex) + ", which the robot does not have");
        }
        const Link& link = *b.link(s.linkIndex);
        if (!s.center.allFinite() || !std::isfinite(s.length) || !std::isfinite(s.width) ||
            s.center.cwiseAbs().maxCoeff() > kMaxUrdfLength || s.length > kMaxUrdfLength || s.width > kMaxUrdfLength) {
            return fail(robot + linkLabel(link) + ": its sole is not finite or beyond " + num(kMaxUrdfLength) + " m");
        }
        int& slot = m.soleOfLink[static_cast<std::size_t>(s.linkIndex)];
        if (slot >= 0) return fail(robot + linkLabel(link) + " has two soles");
        slot = static_cast<int>(m.soles.size());
        m.soles.push_back(s);
        numSpheres += s.numCorners();
    }

    MjcfWriter writer{b, masses, m.soles, m.soleOfLink, {}, {}, {}};
    writer.write(numSpheres);
    m.mjcf = std::move(writer.out);

    EngineMessages messages;
    std::string reason;
    m.model = compile(m.mjcf, reason);
    if (!m.model) return fail(robot + "MuJoCo cannot compile the robot's model: " + reason);
    const mjModel& mm = *m.model;
    // The model as written: one body per link in the same order, the free joint, then the
    // host's joints in order, a servo on each.
    bool same = mm.nbody == b.numLinks() + 1 && mm.njnt == b.numJoints() + 1 && mm.nu == b.numJoints() &&
                mm.jnt_type[0] == mjJNT_FREE && mm.jnt_bodyid[0] == 1;
    for (int i = 0; same && i < b.numJoints(); ++i) {
        const Link& j = *b.joint(i);
        same = mm.jnt_bodyid[i + 1] == engineBody(j.index) &&
               mm.jnt_type[i + 1] == (j.jointType == JointType::Revolute ? mjJNT_HINGE : mjJNT_SLIDE) &&
               mm.actuator_trntype[i] == mjTRN_JOINT && mm.actuator_trnid[2 * i] == i + 1;
    }
    if (!same) return fail(robot + "MuJoCo compiled its model into other bodies or joints than the robot's");
    m.jointQpos.resize(static_cast<std::size_t>(b.numJoints()));
    m.jointDof.resize(static_cast<std::size_t>(b.numJoints()));
    for (int i = 0; i < b.numJoints(); ++i) {
        m.jointQpos[static_cast<std::size_t>(i)] = mm.jnt_qposadr[i + 1];
        m.jointDof[static_cast<std::size_t>(i)] = mm.jnt_dofadr[i + 1];
    }
    m.body = std::move(body);
    if (std::fabs(totalMass() - m.body->totalMass()) > 1e-9 * std::max(1.0, m.body->totalMass())) {
        return fail(robot + "MuJoCo reads a mass of " + num(totalMass()) + " kg, the host " + num(m.body->totalMass()) + " kg");
    }
    try {
        m.idModel = mj_copyModel(nullptr, m.model);
        m.idModel->opt.disableflags |= mjDSBL_CONSTRAINT;
        m.idData = mj_makeData(m.idModel);
    } catch (const EngineError& e) {
        return fail(robot + "MuJoCo: " + e.what());
    }
    if (!m.idModel || !m.idData) return fail(robot + "MuJoCo could not allocate the model's data");
    return true;
}

}  // namespace vlm::mujoco
