// Forward kinematics over link traversals: hand-computed chain, coverage of the walks,
// agreement between walks from different base links, and velocities and accelerations
// against finite differences.
#include <cmath>
#include <set>
#include <gtest/gtest.h>
#include "host/Body.h"
#include "host/EigenUtil.h"
#include "host/LinkTraverse.h"
#include "tests/support/TestBodies.h"
#include "tests/support/EigenAssert.h"

namespace vlm {
namespace {

using test::isApprox;

// Model arithmetic is a handful of products of O(1) numbers: rounding stays near 1e-15.
constexpr double kExactTol = 1e-12;

// Base (root) -> arm (revolute about z, offset rotation Rx(π/2)) -> slider (prismatic along x).
BodyPtr makeChain()
{
    BodyBuilder b("chain");
    b.addLink("base", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 1.0);
    BodyBuilder::LinkDescription arm;
    arm.name = "arm";
    arm.parentName = "base";
    arm.jointType = JointType::Revolute;
    arm.jointAxis = Vector3::UnitZ();
    arm.offsetTranslation = Vector3(1.0, 0.0, 0.0);
    arm.offsetRotation = rotFromAxisAngle(Vector3::UnitX(), M_PI / 2);
    arm.mass = 1.0;
    b.addLink(arm);
    b.addLink("slider", "arm", JointType::Prismatic, Vector3::UnitX(), Vector3(0.0, 0.5, 0.0), 1.0);
    BodyPtr body = b.build();
    EXPECT_TRUE(body);
    return body;
}

TEST(LinkTraverseTest, ChainPosesAndVelocitiesMatchHandComputation)
{
    BodyPtr body = makeChain();
    ASSERT_TRUE(body);
    Link* base = body->link("base");
    Link* arm = body->link("arm");
    Link* slider = body->link("slider");
    const Vector3 p0(0.1, 0.2, 0.3), v0(0.5, 0.0, 0.0);
    const double q1 = 0.7, qd1 = -1.3, q2 = 0.2, qd2 = 0.4;
    base->position = p0;
    base->attitude.setIdentity();
    base->linearVelocity = v0;
    base->angularVelocity.setZero();
    arm->jointValue = q1;
    arm->jointVelocity = qd1;
    slider->jointValue = q2;
    slider->jointVelocity = qd2;

    body->calcForwardKinematics(true);

    // R_arm = Rx(π/2)·Rz(q1); the slider moves along the arm's x, which is world z·sin + x·cos.
    const double c = std::cos(q1), s = std::sin(q1);
    Matrix3 R1;
    R1 << c, -s, 0.0,
          0.0, 0.0, -1.0,
          s, c, 0.0;
    const Vector3 p1 = p0 + Vector3(1.0, 0.0, 0.0);
    const Vector3 p2 = p1 + Vector3(c * q2 - 0.5 * s, 0.0, s * q2 + 0.5 * c);
    const Vector3 w1(0.0, -qd1, 0.0); // the arm axis z maps to world −y
    const Vector3 v2 = v0 + Vector3(-s * qd1 * q2 + c * qd2 - 0.5 * c * qd1, 0.0,
                                    c * qd1 * q2 + s * qd2 - 0.5 * s * qd1);

    EXPECT_TRUE(isApprox(arm->attitude, R1, kExactTol));
    EXPECT_TRUE(isApprox(arm->position, p1, kExactTol));
    EXPECT_TRUE(isApprox(slider->attitude, R1, kExactTol));
    EXPECT_TRUE(isApprox(slider->position, p2, kExactTol));
    EXPECT_TRUE(isApprox(arm->angularVelocity, w1, kExactTol));
    EXPECT_TRUE(isApprox(arm->linearVelocity, v0, kExactTol));
    EXPECT_TRUE(isApprox(slider->angularVelocity, w1, kExactTol));
    EXPECT_TRUE(isApprox(slider->linearVelocity, v2, kExactTol));
}

bool isAncestorOrSelf(const Link* a, const Link* l)
{
    for (; l; l = l->parent) {
        if (l == a) return true;
    }
    return false;
}

// Every link at most once, the base first, and each step computed from a link set before it.
void expectWellOrdered(const LinkTraverse& tr, Link* base)
{
    ASSERT_FALSE(tr.empty());
    EXPECT_EQ(tr.rootLink(), base);
    EXPECT_EQ(tr.link(0), base);
    std::set<const Link*> seen{tr.link(0)};
    for (int i = 1; i < tr.numLinks(); ++i) {
        Link* l = tr.link(i);
        EXPECT_TRUE(seen.insert(l).second) << l->name << " visited twice";
        if (tr.isUpward(i)) {
            bool fromChild = false;
            for (Link* c : l->children) fromChild = fromChild || seen.count(c) > 0;
            EXPECT_TRUE(fromChild) << l->name << " is set upward before any of its children";
        } else {
            EXPECT_TRUE(l->parent && seen.count(l->parent)) << l->name << " is set before its parent";
        }
    }
}

TEST(LinkTraverseTest, WalksCoverTheLinksTheyPromise)
{
    BodyPtr body = test::makeBranchingBody();
    ASSERT_TRUE(body);
    LinkTraverse tr;
    for (int x = 0; x < body->numLinks(); ++x) {
        Link* base = body->link(x);
        SCOPED_TRACE(base->name);

        tr.find(base, true, true); // the whole body, each link once
        expectWellOrdered(tr, base);
        EXPECT_EQ(tr.numLinks(), body->numLinks());
        for (int i = 0; i < tr.numLinks(); ++i) {
            // Upward steps are exactly the base's ancestors.
            EXPECT_EQ(tr.isUpward(i), tr.link(i) != base && isAncestorOrSelf(tr.link(i), base));
        }

        tr.find(base, false, true); // the base's subtree only
        expectWellOrdered(tr, base);
        int subtree = 0;
        for (int j = 0; j < body->numLinks(); ++j) subtree += isAncestorOrSelf(base, body->link(j));
        EXPECT_EQ(tr.numLinks(), subtree);
        for (int i = 0; i < tr.numLinks(); ++i) {
            EXPECT_TRUE(isAncestorOrSelf(base, tr.link(i))) << tr.link(i)->name;
            EXPECT_FALSE(tr.isUpward(i));
        }

        tr.find(base, true, false); // the base and its ancestors
        expectWellOrdered(tr, base);
        int chain = 0;
        for (Link* l = base; l; l = l->parent) ++chain;
        EXPECT_EQ(tr.numLinks(), chain);
    }
}

TEST(LinkTraverseTest, RerootingFollowsRootAndFlagsAndClearForgets)
{
    BodyPtr body = test::makeBranchingBody();
    ASSERT_TRUE(body);
    Link* foot = body->link("l_foot");
    LinkTraverse tr(foot, false, true);
    EXPECT_EQ(tr.numLinks(), 1); // a leaf's subtree is the leaf
    tr.find(foot, true, true);   // same root, other flags: a new walk
    EXPECT_EQ(tr.numLinks(), body->numLinks());
    tr.find(foot, true, true);   // same root and flags: kept
    EXPECT_EQ(tr.numLinks(), body->numLinks());
    tr.find(body->rootLink(), false, true);
    EXPECT_EQ(tr.rootLink(), body->rootLink());
    EXPECT_EQ(tr.numLinks(), body->numLinks());
    tr.clear();
    EXPECT_TRUE(tr.empty());
    EXPECT_EQ(tr.rootLink(), nullptr);
    tr.find(nullptr);
    EXPECT_TRUE(tr.empty());
}

struct LinkState {
    Vector3 p, v, w, dv, dw;
    Matrix3 R;
};

LinkState stateOf(const Link& l)
{
    return {l.position, l.linearVelocity, l.angularVelocity, l.linearAcceleration,
            l.angularAcceleration, l.attitude};
}

TEST(LinkTraverseTest, EveryBaseLinkGivesTheSameKinematicsAsTheRoot)
{
    BodyPtr body = test::makeBranchingBody();
    ASSERT_TRUE(body);
    test::setMotionState(*body, 0.37);
    body->calcForwardKinematics(true, true);
    std::vector<LinkState> expected;
    for (int j = 0; j < body->numLinks(); ++j) expected.push_back(stateOf(*body->link(j)));

    LinkTraverse tr;
    for (int x = 0; x < body->numLinks(); ++x) {
        Link* base = body->link(x);
        SCOPED_TRACE(base->name);
        // Spoil every other link so that only the walk can restore it.
        for (int j = 0; j < body->numLinks(); ++j) {
            Link* l = body->link(j);
            if (l == base) continue;
            l->position = Vector3(9.0, -9.0, 9.0);
            l->attitude = rotFromRpy(1.0, 0.5, -2.0);
            l->linearVelocity = l->angularVelocity = Vector3::Constant(7.0);
            l->linearAcceleration = l->angularAcceleration = Vector3::Constant(-5.0);
        }
        tr.find(base, true, true);
        tr.calcForwardKinematics(true, true);
        for (int j = 0; j < body->numLinks(); ++j) {
            const Link& l = *body->link(j);
            const LinkState& e = expected[j];
            SCOPED_TRACE(l.name);
            EXPECT_TRUE(isApprox(l.position, e.p, kExactTol));
            EXPECT_TRUE(isApprox(l.attitude, e.R, kExactTol));
            EXPECT_TRUE(isApprox(l.linearVelocity, e.v, kExactTol));
            EXPECT_TRUE(isApprox(l.angularVelocity, e.w, kExactTol));
            EXPECT_TRUE(isApprox(l.linearAcceleration, e.dv, kExactTol));
            EXPECT_TRUE(isApprox(l.angularAcceleration, e.dw, kExactTol));
        }
    }
}

// Central differences over ±h: truncation O(h²) ≈ 1e-10 for this smooth O(1) motion and
// rounding ≈ 1e-16 / h ≈ 1e-11, so 1e-8 (absolute) leaves two orders of margin.
constexpr double kStep = 1e-5;   // [s]
constexpr double kFdTol = 1e-8;

std::vector<LinkState> statesAt(Body& body, double t)
{
    test::setMotionState(body, t);
    body.calcForwardKinematics(true, true);
    std::vector<LinkState> s;
    for (int j = 0; j < body.numLinks(); ++j) s.push_back(stateOf(*body.link(j)));
    return s;
}

TEST(LinkTraverseTest, VelocitiesAndAccelerationsMatchFiniteDifferences)
{
    BodyPtr body = test::makeBranchingBody();
    ASSERT_TRUE(body);
    const double t = 0.42;
    const std::vector<LinkState> before = statesAt(*body, t - kStep);
    const std::vector<LinkState> after = statesAt(*body, t + kStep);
    const std::vector<LinkState> now = statesAt(*body, t);
    for (int j = 0; j < body->numLinks(); ++j) {
        SCOPED_TRACE(body->link(j)->name);
        const LinkState &a = before[j], &b = after[j], &n = now[j];
        // Rᵀ(t−h)·R(t+h) = exp(2h·[ω in link coordinates]) up to O(h³).
        const Vector3 wFd = n.R * omegaFromRot(a.R.transpose() * b.R) / (2.0 * kStep);
        EXPECT_TRUE(isApprox(n.v, Vector3((b.p - a.p) / (2.0 * kStep)), kFdTol));
        EXPECT_TRUE(isApprox(n.w, wFd, kFdTol));
        EXPECT_TRUE(isApprox(n.dv, Vector3((b.v - a.v) / (2.0 * kStep)), kFdTol));
        EXPECT_TRUE(isApprox(n.dw, Vector3((b.w - a.w) / (2.0 * kStep)), kFdTol));
    }
}

// Joints about or along the coordinate axes (either sign) take a shortcut in the propagation;
// every axis, with and without an offset rotation, must give the pose and velocities that
// the composition rule of Link.h gives with an independent axis-angle rotation, both down
// from the parent and up from the child.
TEST(LinkTraverseTest, CoordinateAndObliqueAxesFollowTheCompositionRule)
{
    const Vector3 axes[] = {Vector3::UnitX(), -Vector3::UnitX(), Vector3::UnitY(),
                            -Vector3::UnitY(), Vector3::UnitZ(), -Vector3::UnitZ(),
                            Vector3(0.3, -0.4, 0.8).normalized()};
    const Matrix3 offsets[] = {Matrix3::Identity(), rotFromRpy(0.3, -0.2, 0.5)};
    const Vector3 b(0.1, 0.2, -0.3);
    const Vector3 pBase(0.4, -0.1, 0.7), vBase(0.2, -0.3, 0.1), wBase(0.5, 0.4, -0.6);
    const Matrix3 RBase = rotFromRpy(-0.4, 0.25, 1.1);
    const double q = 0.6, qd = -0.9;
    for (JointType type : {JointType::Revolute, JointType::Prismatic}) {
        for (const Vector3& axis : axes) {
            for (const Matrix3& offset : offsets) {
                SCOPED_TRACE(testing::Message() << (type == JointType::Revolute ? "revolute" : "prismatic")
                                                << " axis " << axis.transpose() << " offset "
                                                << (offset.isIdentity() ? "identity" : "rpy"));
                BodyBuilder builder;
                builder.addLink("base", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 1.0);
                BodyBuilder::LinkDescription desc;
                desc.name = "link";
                desc.parentName = "base";
                desc.jointType = type;
                desc.jointAxis = axis;
                desc.offsetTranslation = b;
                desc.offsetRotation = offset;
                builder.addLink(desc);
                BodyPtr body = builder.build();
                ASSERT_TRUE(body);
                Link* base = body->link("base");
                Link* link = body->link("link");
                link->jointValue = q;
                link->jointVelocity = qd;

                // The composition rule, with Eigen's axis-angle rotation.
                const bool revolute = type == JointType::Revolute;
                const Matrix3 R = revolute
                    ? Matrix3(RBase * offset * Eigen::AngleAxisd(q, axis).toRotationMatrix())
                    : Matrix3(RBase * offset);
                const Vector3 p = revolute ? Vector3(pBase + RBase * b)
                                           : Vector3(pBase + RBase * (b + offset * axis * q));
                const Vector3 w = revolute ? Vector3(wBase + R * axis * qd) : wBase;
                Vector3 v = vBase + wBase.cross(p - pBase);
                if (!revolute) v += R * axis * qd;

                base->position = pBase;
                base->attitude = RBase;
                base->linearVelocity = vBase;
                base->angularVelocity = wBase;
                LinkTraverse down(base, false, true);
                down.calcForwardKinematics(true, false);
                EXPECT_TRUE(isApprox(link->attitude, R, kExactTol));
                EXPECT_TRUE(isApprox(link->position, p, kExactTol));
                EXPECT_TRUE(isApprox(link->angularVelocity, w, kExactTol));
                EXPECT_TRUE(isApprox(link->linearVelocity, v, kExactTol));

                base->position.setZero();
                base->attitude.setIdentity();
                base->linearVelocity.setZero();
                base->angularVelocity.setZero();
                LinkTraverse up(link, true, true);
                up.calcForwardKinematics(true, false);
                EXPECT_TRUE(isApprox(base->attitude, RBase, kExactTol));
                EXPECT_TRUE(isApprox(base->position, pBase, kExactTol));
                EXPECT_TRUE(isApprox(base->angularVelocity, wBase, kExactTol));
                EXPECT_TRUE(isApprox(base->linearVelocity, vBase, kExactTol));
            }
        }
    }
}

}  // namespace
}  // namespace vlm
