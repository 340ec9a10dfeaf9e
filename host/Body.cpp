#include "host/Body.h"
#include <cmath>
#include <unordered_map>

namespace vlm {

Link* Body::link(const std::string& name) const
{
    for (const Link& l : links_) {
        if (l.name == name) return const_cast<Link*>(&l);
    }
    return nullptr;
}

Link* Body::joint(const std::string& jointName) const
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

Vector3 Body::calcCM() const
{
    Vector3 sum = Vector3::Zero();
    for (const MassCarrier& k : carriers_) {
        const Link& l = *k.link;
        sum.noalias() += k.mass * l.position + l.attitude * k.massMoment;
    }
    return totalMass_ > 0.0 ? Vector3(sum / totalMass_) : Vector3::Zero();
}

void Body::calcTotalMomentum(Vector3& P, Vector3& L) const
{
    Vector3 cm;
    calcCMAndTotalMomentum(cm, P, L);
}

void Body::calcCMAndTotalMomentum(Vector3& cm, Vector3& P, Vector3& L) const
{
    // Written out in scalars: the compiler schedules these straight-line sums better than
    // the same products through Eigen's small fixed-size expressions. Sums in locals, written
    // once at the end, since the outputs might alias link data.
    double cx = 0.0, cy = 0.0, cz = 0.0, px = 0.0, py = 0.0, pz = 0.0, lx = 0.0, ly = 0.0, lz = 0.0;
    for (const MassCarrier& k : carriers_) {
        const Link& l = *k.link;
        const double* R = l.attitude.data(); // column-major: R(i, j) = R[i + 3·j]
        const double m = k.mass;
        const double* mc = k.massMoment.data();
        const double* p = l.position.data();
        const double* v = l.linearVelocity.data();
        const double* w = l.angularVelocity.data();
        // r = R·(m·c), origin to CM times the mass, world.
        const double rx = R[0] * mc[0] + R[3] * mc[1] + R[6] * mc[2];
        const double ry = R[1] * mc[0] + R[4] * mc[1] + R[7] * mc[2];
        const double rz = R[2] * mc[0] + R[5] * mc[1] + R[8] * mc[2];
        // m·vc = m·v + ω × r
        const double mvx = m * v[0] + (w[1] * rz - w[2] * ry);
        const double mvy = m * v[1] + (w[2] * rx - w[0] * rz);
        const double mvz = m * v[2] + (w[0] * ry - w[1] * rx);
        cx += m * p[0] + rx;
        cy += m * p[1] + ry;
        cz += m * p[2] + rz;
        px += mvx;
        py += mvy;
        pz += mvz;
        // R·I_o·Rᵀ·ω
        const double ox = R[0] * w[0] + R[1] * w[1] + R[2] * w[2];
        const double oy = R[3] * w[0] + R[4] * w[1] + R[5] * w[2];
        const double oz = R[6] * w[0] + R[7] * w[1] + R[8] * w[2];
        const double* I = k.inertiaAtOrigin.data();
        const double ix = I[0] * ox + I[3] * oy + I[6] * oz;
        const double iy = I[1] * ox + I[4] * oy + I[7] * oz;
        const double iz = I[2] * ox + I[5] * oy + I[8] * oz;
        // p × m·vc + r × v + R·(I_o·Rᵀ·ω)
        lx += (p[1] * mvz - p[2] * mvy) + (ry * v[2] - rz * v[1]) + (R[0] * ix + R[3] * iy + R[6] * iz);
        ly += (p[2] * mvx - p[0] * mvz) + (rz * v[0] - rx * v[2]) + (R[1] * ix + R[4] * iy + R[7] * iz);
        lz += (p[0] * mvy - p[1] * mvx) + (rx * v[1] - ry * v[0]) + (R[2] * ix + R[5] * iy + R[8] * iz);
    }
    const double M = totalMass_;
    cm = M > 0.0 ? Vector3(cx / M, cy / M, cz / M) : Vector3::Zero();
    P = Vector3(px, py, pz);
    L = Vector3(lx, ly, lz);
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

    body->rootTraverse_.find(body->rootLink(), false, true);
    body->calcForwardKinematics();
    return body;
}

}  // namespace vlm
