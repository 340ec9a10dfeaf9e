#include "host/Body.h"
#include <cmath>
#include <cstring>
#include <unordered_map>
#include "host/KernelVariant.h"

namespace vlm {

const Link* Body::link(const std::string& name) const
{
    for (const Link& l : links_) {
        if (l.name == name) return &l;
    }
    return nullptr;
}

Link* Body::link(const std::string& name)
{
    for (Link& l : links_) {
        if (l.name == name) return &l;
    }
    return nullptr;
}

const Link* Body::joint(const std::string& jointName) const
{
    for (const Link* j : joints_) {
        if (j->jointName == jointName) return j;
    }
    return nullptr;
}

Link* Body::joint(const std::string& jointName)
{
    for (Link* j : joints_) {
        if (j->jointName == jointName) return j;
    }
    return nullptr;
}

// Per carrier, with r = R·(m·c) (origin to CM times the mass, world):
//   m·cᵢ = m·p + r,   m·vcᵢ = m·v + ω × r,
//   cᵢ × m·vcᵢ + R·I·Rᵀ·ω = p × m·vcᵢ + r × v + R·I_o·Rᵀ·ω,
// where I_o = I + m·(|c|²·1 − c·cᵀ) is the inertia about the link origin (the term
// m·r' × (ω × r') of the CM's offset r' = r/m is the parallel-axis part of I_o).

void Body::calcTotalMomentum(Vector3& P, Vector3& L) const
{
    Vector3 cm;
    calcCMAndTotalMomentum(cm, P, L);
}

namespace {

// Two doubles in one vector register (SSE2 on x86-64, NEON on 64-bit ARM); the arithmetic on
// them is the same as on two scalars, lane by lane.
typedef double Double2 __attribute__((vector_size(16)));
constexpr int pairStride = 2 * (1 + 3 + 9); // doubles of mass data per pair

inline Double2 load2(const double* p)
{
    Double2 r;
    std::memcpy(&r, p, sizeof r);
    return r;
}

}  // namespace

// The CM, and the CM with the momentum, compiled for every instruction set
// (host/KernelVariant.h).
struct Body::Kernels {
    template <KernelVariant V>
    static VLM_KERNEL_INLINE Vector3 centreOfMass(const Body& body);
    template <KernelVariant V>
    static VLM_KERNEL_INLINE void momentum(const Body& body, Vector3& cm, Vector3& P, Vector3& L);
    VLM_KERNEL_VARIANTS(static Vector3, runCm, centreOfMass, (const Body& body), (body))
    VLM_KERNEL_VARIANTS(static void, runCmAndMomentum, momentum,
                        (const Body& body, Vector3& cm, Vector3& P, Vector3& L), (body, cm, P, L))
};

template <KernelVariant V>
Vector3 Body::Kernels::centreOfMass(const Body& body)
{
    Vector3 sum = Vector3::Zero();
    for (const MassCarrier& k : body.carriers_) {
        const Link& l = *k.link;
        sum.noalias() += k.mass * l.position + l.attitude * k.massMoment;
    }
    return body.totalMass_ > 0.0 ? Vector3(sum / body.totalMass_) : Vector3::Zero();
}

template <KernelVariant V>
void Body::Kernels::momentum(const Body& body, Vector3& cm, Vector3& P, Vector3& L)
{
    // The per-carrier terms above, for two carriers at a time. Sums in locals, written once at
    // the end, since the outputs might alias link data.
    Double2 cx{}, cy{}, cz{}, px{}, py{}, pz{}, lx{}, ly{}, lz{};
    const std::size_t numPairs = body.pairLinks_.size() / 2;
    const double* d = body.pairMassData_.data();
    for (std::size_t i = 0; i < numPairs; ++i, d += pairStride) {
        const Link& a = *body.pairLinks_[2 * i];
        const Link& b = *body.pairLinks_[2 * i + 1];
        const double* Ra = a.attitude.data(); // column-major: R(i, j) = R[i + 3·j]
        const double* Rb = b.attitude.data();
        const Double2 R0{Ra[0], Rb[0]}, R1{Ra[1], Rb[1]}, R2{Ra[2], Rb[2]}, R3{Ra[3], Rb[3]},
            R4{Ra[4], Rb[4]}, R5{Ra[5], Rb[5]}, R6{Ra[6], Rb[6]}, R7{Ra[7], Rb[7]}, R8{Ra[8], Rb[8]};
        const Double2 p0{a.position.x(), b.position.x()}, p1{a.position.y(), b.position.y()},
            p2{a.position.z(), b.position.z()};
        const Double2 v0{a.linearVelocity.x(), b.linearVelocity.x()},
            v1{a.linearVelocity.y(), b.linearVelocity.y()},
            v2{a.linearVelocity.z(), b.linearVelocity.z()};
        const Double2 w0{a.angularVelocity.x(), b.angularVelocity.x()},
            w1{a.angularVelocity.y(), b.angularVelocity.y()},
            w2{a.angularVelocity.z(), b.angularVelocity.z()};
        const Double2 m = load2(d), mc0 = load2(d + 2), mc1 = load2(d + 4), mc2 = load2(d + 6);
        // r = R·(m·c), origin to CM times the mass, world.
        const Double2 rx = R0 * mc0 + R3 * mc1 + R6 * mc2;
        const Double2 ry = R1 * mc0 + R4 * mc1 + R7 * mc2;
        const Double2 rz = R2 * mc0 + R5 * mc1 + R8 * mc2;
        // m·vc = m·v + ω × r
        const Double2 mvx = m * v0 + (w1 * rz - w2 * ry);
        const Double2 mvy = m * v1 + (w2 * rx - w0 * rz);
        const Double2 mvz = m * v2 + (w0 * ry - w1 * rx);
        cx += m * p0 + rx;
        cy += m * p1 + ry;
        cz += m * p2 + rz;
        px += mvx;
        py += mvy;
        pz += mvz;
        // R·I_o·Rᵀ·ω
        const Double2 ox = R0 * w0 + R1 * w1 + R2 * w2;
        const Double2 oy = R3 * w0 + R4 * w1 + R5 * w2;
        const Double2 oz = R6 * w0 + R7 * w1 + R8 * w2;
        const double* I = d + 8;
        const Double2 ix = load2(I) * ox + load2(I + 6) * oy + load2(I + 12) * oz;
        const Double2 iy = load2(I + 2) * ox + load2(I + 8) * oy + load2(I + 14) * oz;
        const Double2 iz = load2(I + 4) * ox + load2(I + 10) * oy + load2(I + 16) * oz;
        // p × m·vc + r × v + R·(I_o·Rᵀ·ω)
        lx += (p1 * mvz - p2 * mvy) + (ry * v2 - rz * v1) + (R0 * ix + R3 * iy + R6 * iz);
        ly += (p2 * mvx - p0 * mvz) + (rz * v0 - rx * v2) + (R1 * ix + R4 * iy + R7 * iz);
        lz += (p0 * mvy - p1 * mvx) + (rx * v1 - ry * v0) + (R2 * ix + R5 * iy + R8 * iz);
    }
    const double M = body.totalMass_;
    cm = M > 0.0 ? Vector3((cx[0] + cx[1]) / M, (cy[0] + cy[1]) / M, (cz[0] + cz[1]) / M)
                 : Vector3::Zero();
    P = Vector3(px[0] + px[1], py[0] + py[1], pz[0] + pz[1]);
    L = Vector3(lx[0] + lx[1], ly[0] + ly[1], lz[0] + lz[1]);
}

Vector3 Body::calcCM() const { return Kernels::runCm(*this); }

void Body::calcCMAndTotalMomentum(Vector3& cm, Vector3& P, Vector3& L) const
{
    Kernels::runCmAndMomentum(*this, cm, P, L);
}

BodyBuilder& BodyBuilder::addLink(LinkDescription desc)
{
    descriptions_.push_back(std::move(desc));
    return *this;
}

BodyBuilder& BodyBuilder::addLink(const std::string& name, const std::string& parentName,
                                  JointType type, const Vector3& axis,
                                  const Vector3& offsetTranslation, double mass,
                                  const Vector3& localCm, const Matrix3& inertia)
{
    LinkDescription s;
    s.name = name;
    s.parentName = parentName;
    s.jointType = type;
    s.jointAxis = axis;
    s.offsetTranslation = offsetTranslation;
    s.mass = mass;
    s.localCm = localCm;
    s.inertia = inertia;
    return addLink(std::move(s));
}

BodyPtr BodyBuilder::build(std::string* error) const
{
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return BodyPtr();
    };
    if (descriptions_.empty()) return fail("the body has no links");

    std::unordered_map<std::string, int> byName;
    for (int i = 0; i < static_cast<int>(descriptions_.size()); ++i) {
        const LinkDescription& s = descriptions_[i];
        if (s.name.empty()) return fail("a link has no name");
        if (!byName.emplace(s.name, i).second) return fail("duplicate link name \"" + s.name + "\"");
        if (!(s.mass >= 0.0)) return fail("link \"" + s.name + "\" has a negative or invalid mass");
        if (s.jointType != JointType::Fixed && !(s.jointAxis.norm() > 1e-12)) {
            return fail("joint of link \"" + s.name + "\" has a zero axis");
        }
    }
    int root = -1;
    std::vector<std::vector<int>> children(descriptions_.size());
    for (int i = 0; i < static_cast<int>(descriptions_.size()); ++i) {
        const LinkDescription& s = descriptions_[i];
        if (s.parentName.empty()) {
            if (root >= 0) {
                return fail("two root links: \"" + descriptions_[root].name + "\" and \"" + s.name + "\"");
            }
            root = i;
        } else {
            auto it = byName.find(s.parentName);
            if (it == byName.end()) {
                return fail("link \"" + s.name + "\" names an unknown parent \"" + s.parentName + "\"");
            }
            children[it->second].push_back(i);
        }
    }
    if (root < 0) return fail("no root link (every link has a parent)");

    // Depth-first order from the root, children in the order they were added.
    std::vector<int> order;
    order.reserve(descriptions_.size());
    std::vector<int> stack{root};
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        order.push_back(i);
        for (auto it = children[i].rbegin(); it != children[i].rend(); ++it) stack.push_back(*it);
    }
    if (order.size() != descriptions_.size()) return fail("the links do not form one tree (a cycle?)");

    BodyPtr body(new Body);
    body->name_ = bodyName_;
    body->links_.resize(order.size());
    std::vector<int> newIndex(descriptions_.size());
    for (int k = 0; k < static_cast<int>(order.size()); ++k) newIndex[order[k]] = k;
    double mass = 0.0;
    for (int k = 0; k < static_cast<int>(order.size()); ++k) {
        const LinkDescription& s = descriptions_[order[k]];
        Link& l = body->links_[k];
        l.index = k;
        l.name = s.name;
        l.jointName = s.jointName.empty() ? s.name : s.jointName;
        l.jointType = s.parentName.empty() ? JointType::Fixed : s.jointType;
        l.jointAxis = s.jointType == JointType::Fixed ? s.jointAxis : s.jointAxis.normalized();
        l.offsetTranslation = s.offsetTranslation;
        l.offsetRotation = s.offsetRotation;
        l.isOffsetRotationIdentity = l.offsetRotation == Matrix3::Identity();
        if (l.isMovable()) {
            // A joint about or along exactly ±x, ±y or ±z.
            const Vector3& a = l.jointAxis;
            for (int axis = 0; axis < 3; ++axis) {
                if (std::abs(a[axis]) == 1.0 && a[(axis + 1) % 3] == 0.0 && a[(axis + 2) % 3] == 0.0) {
                    l.jointAxisIndex = axis;
                    l.jointAxisSign = a[axis];
                }
            }
        }
        l.jointLowerLimit = s.jointLowerLimit;
        l.jointUpperLimit = s.jointUpperLimit;
        l.mass = s.mass;
        l.localCm = s.localCm;
        l.inertia = s.inertia;
        if (!s.parentName.empty()) l.parent = &body->links_[newIndex[byName.at(s.parentName)]];
        for (int c : children[order[k]]) l.children.push_back(&body->links_[newIndex[c]]);
        if (l.isMovable()) {
            l.jointId = static_cast<int>(body->joints_.size());
            body->joints_.push_back(&l);
        }
        mass += l.mass;
    }
    body->totalMass_ = mass;

    // Mimic joints follow a movable joint that is no mimic itself (so one pass sets them all).
    for (int k = 0; k < static_cast<int>(order.size()); ++k) {
        const LinkDescription& s = descriptions_[order[k]];
        if (s.mimicJoint.empty()) continue;
        Link& l = body->links_[k];
        const Link* master = body->joint(s.mimicJoint);
        if (!l.isMovable()) return fail("fixed joint \"" + l.jointName + "\" cannot mimic another");
        if (!master) {
            return fail("joint \"" + l.jointName + "\" mimics \"" + s.mimicJoint +
                        "\", which is no movable joint of the body");
        }
        const LinkDescription& m = descriptions_[byName.at(master->name)];
        if (master == &l || !m.mimicJoint.empty()) {
            return fail("joint \"" + l.jointName + "\" mimics \"" + s.mimicJoint +
                        "\", which mimics a joint itself");
        }
        if (!std::isfinite(s.mimicMultiplier) || !std::isfinite(s.mimicOffset)) {
            return fail("joint \"" + l.jointName + "\" has a mimic multiplier or offset that is not finite");
        }
        l.mimicMaster = master;
        l.mimicMultiplier = s.mimicMultiplier;
        l.mimicOffset = s.mimicOffset;
    }

    // Mass carriers: each link's mass properties in the coordinates of its carrier, through
    // the fixed offsets between them (parents come first, so a fixed link's parent already
    // knows its carrier and its pose relative to it).
    const int n = static_cast<int>(order.size());
    std::vector<int> carrierOf(n);
    std::vector<Matrix3> rotationInCarrier(n);    // link to carrier coordinates
    std::vector<Vector3> translationInCarrier(n); // carrier origin to link origin [m]
    std::vector<Body::MassCarrier> carriers(n);
    for (int k = 0; k < n; ++k) {
        const Link& l = body->links_[k];
        if (!l.parent || l.isMovable()) {
            carrierOf[k] = k;
            rotationInCarrier[k].setIdentity();
            translationInCarrier[k].setZero();
        } else {
            const int p = l.parent->index;
            carrierOf[k] = carrierOf[p];
            rotationInCarrier[k] = rotationInCarrier[p] * l.offsetRotation;
            translationInCarrier[k] = translationInCarrier[p] + rotationInCarrier[p] * l.offsetTranslation;
        }
        Body::MassCarrier& c = carriers[carrierOf[k]];
        if (carrierOf[k] == k) c = {&l, 0.0, Vector3::Zero(), Matrix3::Zero()};
        const Matrix3& Rk = rotationInCarrier[k];
        const Vector3 cm = translationInCarrier[k] + Rk * l.localCm; // carrier coordinates
        c.mass += l.mass;
        c.massMoment += l.mass * cm;
        c.inertiaAtOrigin += Rk * l.inertia * Rk.transpose() +
                             l.mass * (cm.squaredNorm() * Matrix3::Identity() - cm * cm.transpose());
    }
    for (int k = 0; k < n; ++k) {
        const Body::MassCarrier& c = carriers[k];
        if (carrierOf[k] == k && (c.mass != 0.0 || !c.inertiaAtOrigin.isZero(0.0))) {
            body->carriers_.push_back(c);
        }
    }
    const std::vector<Body::MassCarrier>& cs = body->carriers_;
    for (std::size_t i = 0; i < cs.size(); i += 2) {
        const Body::MassCarrier& a = cs[i];
        const Body::MassCarrier* b = i + 1 < cs.size() ? &cs[i + 1] : nullptr; // null: no mass
        body->pairLinks_.push_back(a.link);
        body->pairLinks_.push_back(b ? b->link : a.link);
        auto put = [&](double x, double y) {
            body->pairMassData_.push_back(x);
            body->pairMassData_.push_back(b ? y : 0.0);
        };
        put(a.mass, b ? b->mass : 0.0);
        for (int k = 0; k < 3; ++k) put(a.massMoment[k], b ? b->massMoment[k] : 0.0);
        for (int k = 0; k < 9; ++k) put(a.inertiaAtOrigin.data()[k], b ? b->inertiaAtOrigin.data()[k] : 0.0);
    }

    body->rootTraverse_.find(body->rootLink(), false, true);
    body->calcForwardKinematics();
    return body;
}

BodyPtr Body::clone() const
{
    BodyBuilder builder(name_);
    for (const Link& l : links_) {
        BodyBuilder::LinkDescription d;
        d.name = l.name;
        d.parentName = l.parent ? l.parent->name : std::string();
        d.jointName = l.jointName;
        d.jointType = l.jointType;
        d.jointAxis = l.jointAxis;
        d.offsetTranslation = l.offsetTranslation;
        d.offsetRotation = l.offsetRotation;
        d.jointLowerLimit = l.jointLowerLimit;
        d.jointUpperLimit = l.jointUpperLimit;
        d.mass = l.mass;
        d.localCm = l.localCm;
        d.inertia = l.inertia;
        if (l.mimicMaster) {
            d.mimicJoint = l.mimicMaster->jointName;
            d.mimicMultiplier = l.mimicMultiplier;
            d.mimicOffset = l.mimicOffset;
        }
        builder.addLink(std::move(d));
    }
    BodyPtr copy = builder.build();
    if (!copy || copy->numLinks() != numLinks()) return nullptr; // a built body always rebuilds
    for (int i = 0; i < numLinks(); ++i) {
        const Link& from = links_[static_cast<std::size_t>(i)];
        Link& to = copy->links_[static_cast<std::size_t>(i)];
        if (to.name != from.name) return nullptr;
        // The axes as they are, not normalised once more (which may move a last bit).
        to.jointAxis = from.jointAxis;
        to.position = from.position;
        to.attitude = from.attitude;
        to.linearVelocity = from.linearVelocity;
        to.angularVelocity = from.angularVelocity;
        to.linearAcceleration = from.linearAcceleration;
        to.angularAcceleration = from.angularAcceleration;
        to.jointValue = from.jointValue;
        to.jointVelocity = from.jointVelocity;
        to.jointAcceleration = from.jointAcceleration;
    }
    return copy;
}

}  // namespace vlm
