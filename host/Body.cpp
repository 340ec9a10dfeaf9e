#include "host/Body.h"
#include <cmath>
#include <unordered_map>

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

Vector3 Body::calcCM() const
{
    // c = ∑ mᵢ·(pᵢ + Rᵢ·cᵢ) / M
    Vector3 sum = Vector3::Zero();
    for (const Link& l : links_) sum.noalias() += l.mass * (l.position + l.attitude * l.localCm);
    return totalMass_ > 0.0 ? Vector3(sum / totalMass_) : Vector3::Zero();
}

void Body::calcTotalMomentum(Vector3& P, Vector3& L) const
{
    // Sums in locals, written once at the end: accumulating into the output references
    // would store and reload them at every link, since they might alias link data.
    Vector3 sumP = Vector3::Zero();
    Vector3 sumL = Vector3::Zero();
    for (const Link& l : links_) {
        const Vector3 r = l.attitude * l.localCm;                      // origin to CM, world
        const Vector3 c = l.position + r;                              // CM, world
        const Vector3 mv = l.mass * (l.linearVelocity + l.angularVelocity.cross(r)); // m·vc
        sumP += mv;
        // c × m·vc + R·I·Rᵀ·ω
        const Vector3 localOmega = l.attitude.transpose() * l.angularVelocity;
        sumL += c.cross(mv) + l.attitude * (l.inertia * localOmega);
    }
    P = sumP;
    L = sumL;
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
    body->rootTraverse_.find(body->rootLink(), false, true);
    body->calcForwardKinematics();
    return body;
}

}  // namespace vlm
