// Building bodies (tree order, numbering, errors) and whole-body CM and momentum.
#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <gtest/gtest.h>
#include "host/Body.h"
#include "host/EigenUtil.h"
#include "tests/support/TestBodies.h"
#include "tests/support/EigenAssert.h"

namespace vlm {
namespace {

using test::isApprox;

// A const body hands out const links only; posing takes a non-const body.
template <typename T>
constexpr bool isConstPointee = std::is_const_v<std::remove_pointer_t<T>>;
static_assert(isConstPointee<decltype(std::declval<const Body&>().link(0))> &&
              isConstPointee<decltype(std::declval<const Body&>().link(std::string()))> &&
              isConstPointee<decltype(std::declval<const Body&>().rootLink())> &&
              isConstPointee<decltype(std::declval<const Body&>().joint(0))> &&
              isConstPointee<decltype(std::declval<const Body&>().joint(std::string()))>,
              "a const Body must not give mutable links");
static_assert(!isConstPointee<decltype(std::declval<Body&>().link(0))>,
              "a non-const Body gives links to pose");

TEST(BodyBuilderTest, BuildsDepthFirstWithJointsInLinkOrder)
{
    // Added out of order: children before their parents.
    BodyBuilder b("arm");
    b.addLink("hand", "forearm", JointType::Revolute, Vector3(0.0, 0.0, 2.0), Vector3(0.0, 0.0, 0.3), 0.5);
    b.addLink("forearm", "shoulder", JointType::Prismatic, Vector3::UnitX(), Vector3(0.2, 0.0, 0.0), 1.0);
    b.addLink("shoulder", "", JointType::Revolute, Vector3::UnitY(), Vector3::Zero(), 2.0);
    b.addLink("tool", "shoulder", JointType::Fixed, Vector3::Zero(), Vector3(0.0, 0.1, 0.0), 0.25);
    std::string error;
    BodyPtr body = b.build(&error);
    ASSERT_TRUE(body) << error;

    EXPECT_EQ(body->name(), "arm");
    ASSERT_EQ(body->numLinks(), 4);
    EXPECT_EQ(body->rootLink(), body->link(0));
    EXPECT_EQ(body->rootLink()->name, "shoulder");
    EXPECT_EQ(body->rootLink()->parent, nullptr);
    EXPECT_EQ(body->rootLink()->jointType, JointType::Fixed); // the root has no joint
    for (int j = 0; j < body->numLinks(); ++j) {
        const Link* l = body->link(j);
        EXPECT_EQ(l->index, j);
        if (l->parent) {
            EXPECT_LT(l->parent->index, j) << l->name;
        }
        for (const Link* c : l->children) EXPECT_EQ(c->parent, l);
    }
    // Depth first, children in the order they were added.
    EXPECT_EQ(body->link(1)->name, "forearm");
    EXPECT_EQ(body->link(2)->name, "hand");
    EXPECT_EQ(body->link(3)->name, "tool");

    ASSERT_EQ(body->numJoints(), 2);
    EXPECT_EQ(body->joint(0)->name, "forearm");
    EXPECT_EQ(body->joint(1)->name, "hand");
    EXPECT_EQ(body->joint(1)->jointId, 1);
    EXPECT_EQ(body->link("tool")->jointId, -1);
    EXPECT_EQ(body->joint("hand"), body->link("hand")); // joint names default to link names
    EXPECT_EQ(body->joint("tool"), nullptr);             // fixed: not a joint
    EXPECT_EQ(body->link("nothing"), nullptr);
    // Axes normalised exactly enough for the rotation formulas (1 ulp level).
    EXPECT_NEAR(body->link("hand")->jointAxis.norm(), 1.0, 1e-15);
    EXPECT_DOUBLE_EQ(body->totalMass(), 3.75);
}

TEST(BodyBuilderTest, RejectsBadDescriptionsWithAReason)
{
    using Setup = std::function<void(BodyBuilder&)>;
    const Vector3 z = Vector3::UnitZ(), o = Vector3::Zero();
    struct Case {
        const char* what;
        Setup setup;
        const char* reasonMentions; // a name the reason must point at
    };
    const Case cases[] = {
        {"duplicate names",
         [&](BodyBuilder& b) {
             b.addLink("root", "", JointType::Fixed, z, o, 1.0);
             b.addLink("leg", "root", JointType::Revolute, z, o, 1.0);
             b.addLink("leg", "root", JointType::Revolute, z, o, 1.0);
         },
         "leg"},
        {"unknown parent",
         [&](BodyBuilder& b) {
             b.addLink("root", "", JointType::Fixed, z, o, 1.0);
             b.addLink("leg", "hip", JointType::Revolute, z, o, 1.0);
         },
         "hip"},
        {"two roots",
         [&](BodyBuilder& b) {
             b.addLink("root", "", JointType::Fixed, z, o, 1.0);
             b.addLink("other", "", JointType::Fixed, z, o, 1.0);
         },
         "other"},
        {"no root",
         [&](BodyBuilder& b) {
             b.addLink("a", "b", JointType::Revolute, z, o, 1.0);
             b.addLink("b", "a", JointType::Revolute, z, o, 1.0);
         },
         "root"},
        {"cycle beside a root",
         [&](BodyBuilder& b) {
             b.addLink("root", "", JointType::Fixed, z, o, 1.0);
             b.addLink("a", "b", JointType::Revolute, z, o, 1.0);
             b.addLink("b", "a", JointType::Revolute, z, o, 1.0);
         },
         "cycle"},
        {"zero axis",
         [&](BodyBuilder& b) {
             b.addLink("root", "", JointType::Fixed, z, o, 1.0);
             b.addLink("leg", "root", JointType::Prismatic, o, o, 1.0);
         },
         "leg"},
        {"negative mass",
         [&](BodyBuilder& b) {
             b.addLink("root", "", JointType::Fixed, z, o, 1.0);
             b.addLink("leg", "root", JointType::Revolute, z, o, -0.1);
         },
         "leg"},
        {"NaN mass",
         [&](BodyBuilder& b) { b.addLink("root", "", JointType::Fixed, z, o, std::nan("")); },
         "root"},
        {"no links", [](BodyBuilder&) {}, "no links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BodyBuilder b;
        c.setup(b);
        std::string error;
        EXPECT_FALSE(b.build(&error));
        EXPECT_NE(error.find(c.reasonMentions), std::string::npos) << error;
        EXPECT_FALSE(b.build()); // without a place for the reason
    }
}

TEST(BodyTest, CmIsTheMassWeightedMeanOfLinkCms)
{
    BodyBuilder b;
    b.addLink("a", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 1.0, Vector3(0.0, 0.0, 1.0));
    b.addLink("b", "a", JointType::Revolute, Vector3::UnitZ(), Vector3(2.0, 0.0, 0.0), 3.0,
              Vector3(1.0, 0.0, 0.0));
    BodyPtr body = b.build();
    ASSERT_TRUE(body);
    body->joint(0)->jointValue = M_PI / 2; // b's CM swings from +x to +y of its origin
    body->calcForwardKinematics();
    // (1·(0,0,1) + 3·(2,1,0)) / 4; a few roundings of O(1) values.
    EXPECT_TRUE(isApprox(body->calcCM(), Vector3(1.5, 0.75, 0.25), 1e-14));
}

TEST(BodyTest, LinearMomentumIsMassTimesCmVelocity)
{
    BodyPtr body = test::makeBranchingBody();
    ASSERT_TRUE(body);
    const double t = 0.3, h = 1e-5; // [s]
    test::setMotionState(*body, t - h);
    body->calcForwardKinematics();
    const Vector3 cBefore = body->calcCM();
    test::setMotionState(*body, t + h);
    body->calcForwardKinematics();
    const Vector3 cAfter = body->calcCM();
    test::setMotionState(*body, t);
    body->calcForwardKinematics(true);
    Vector3 P, L;
    body->calcTotalMomentum(P, L);
    // Central difference: O(h²) ≈ 1e-10 m/s and rounding ≈ 1e-11 m/s, times ~30 kg.
    const Vector3 expected = body->totalMass() * (cAfter - cBefore) / (2.0 * h);
    EXPECT_TRUE(isApprox(P, expected, 1e-7));
    EXPECT_GT(P.norm(), 0.1); // the motion really moves the CM
}

TEST(BodyTest, MomentumIsZeroAtRest)
{
    BodyPtr body = test::makeBranchingBody();
    ASSERT_TRUE(body);
    test::setMotionState(*body, 0.5);
    body->rootLink()->linearVelocity.setZero();
    body->rootLink()->angularVelocity.setZero();
    for (int i = 0; i < body->numJoints(); ++i) body->joint(i)->jointVelocity = 0.0;
    body->calcForwardKinematics(true);
    Vector3 P, L;
    body->calcTotalMomentum(P, L);
    EXPECT_EQ(P, Vector3::Zero());
    EXPECT_EQ(L, Vector3::Zero());
}

TEST(BodyTest, AngularMomentumOfASpinningRigidBodyMatchesItsMassPoints)
{
    // Six point masses m/6 at the CM ± d along the principal axes Q have the inertia
    // Q·diag((m/3)(dy²+dz²), (m/3)(dx²+dz²), (m/3)(dx²+dy²))·Qᵀ about the CM. The angular
    // momentum of the points, ∑ xₖ × mₖ·vₖ, is an independent account of the body's.
    const double m = 6.0;
    const Vector3 d(0.3, 0.2, 0.1);
    const Matrix3 Q = rotFromRpy(0.4, -0.3, 0.8);
    const Vector3 principal = (m / 3.0) * Vector3(d.y() * d.y() + d.z() * d.z(),
                                                  d.x() * d.x() + d.z() * d.z(),
                                                  d.x() * d.x() + d.y() * d.y());
    const Matrix3 inertia = Q * principal.asDiagonal() * Q.transpose();
    const Vector3 localCm(0.05, -0.1, 0.2);
    BodyBuilder b;
    b.addLink("block", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), m, localCm, inertia);
    BodyPtr body = b.build();
    ASSERT_TRUE(body);
    Link* l = body->rootLink();
    l->position = Vector3(1.0, -2.0, 0.5);
    l->attitude = rotFromRpy(-0.7, 0.2, 1.9);
    l->linearVelocity = Vector3(0.3, 0.4, -0.2);
    l->angularVelocity = Vector3(1.5, -2.0, 0.7);

    Vector3 P, L;
    body->calcTotalMomentum(P, L);

    Vector3 Lpoints = Vector3::Zero(), Ppoints = Vector3::Zero();
    for (int axis = 0; axis < 3; ++axis) {
        for (double sign : {-1.0, 1.0}) {
            const Vector3 local = localCm + Q * (sign * d[axis] * Vector3::Unit(axis));
            const Vector3 r = l->attitude * local; // origin to point, world
            const Vector3 x = l->position + r;
            const Vector3 v = l->linearVelocity + l->angularVelocity.cross(r);
            Ppoints += (m / 6.0) * v;
            Lpoints += x.cross((m / 6.0) * v);
        }
    }
    const Vector3 c = body->calcCM();
    // Sums of a dozen O(1)–O(10) products: rounding below 1e-13.
    EXPECT_TRUE(isApprox(P, Ppoints, 1e-13));
    EXPECT_TRUE(isApprox(L, Lpoints, 1e-13));
    const Vector3 spin = l->attitude * inertia * l->attitude.transpose() * l->angularVelocity;
    EXPECT_TRUE(isApprox(L, Vector3(spin + c.cross(P)), 1e-13));
}

}  // namespace
}  // namespace vlm
