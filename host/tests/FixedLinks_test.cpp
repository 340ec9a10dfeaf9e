// Fixed links for free: the evaluation that folds fixed links' mass into their moving carriers
// and defers their poses gives the same CM, momentum and link states as a plain evaluation
// of every link, which this test computes on its own: each link from its parent by the
// composition rule of Link.h with the C library's sin and cos, then the sums over all links.
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "host/Body.h"
#include "host/EigenUtil.h"
#include "host/LinkTraverse.h"
#include "host/io/UrdfLoader.h"
#include "tests/support/EigenAssert.h"
#include "tests/support/TestBodies.h"

namespace vlm {
namespace {

using test::isApprox;
using FixedLinks = LinkTraverse::FixedLinks;

// The results differ only by rounding: about 1e-16 relative per operation, through chains of
// up to a dozen joints and sums over up to 60 links, stays below 1e-13 of the magnitudes here
// (poses and velocities O(1), momenta O(100) for a 90 kg robot); 1e-11 of each quantity's
// scale leaves a margin of 100 and is far below any missing term (the lightest link with
// mass in these models weighs 1e-3 of the whole).
constexpr double kRelTol = 1e-11;

struct LinkState {
    Vector3 p, v, w;
    Matrix3 R;
};

// Every link's pose and velocities from the root's, each from its parent (links are stored
// parents first), by the rule of Link.h.
std::vector<LinkState> referenceStates(const Body& body, const LinkState& root)
{
    std::vector<LinkState> s(body.numLinks());
    s[0] = root;
    for (int k = 1; k < body.numLinks(); ++k) {
        const Link& l = *body.link(k);
        const LinkState& p = s[l.parent->index];
        LinkState& c = s[k];
        Vector3 local = l.offsetTranslation;
        Matrix3 turn = Matrix3::Identity();
        if (l.jointType == JointType::Prismatic) local += l.offsetRotation * l.jointAxis * l.jointValue;
        if (l.jointType == JointType::Revolute) turn = rotFromAxisAngle(l.jointAxis, l.jointValue);
        const Vector3 arm = p.R * local;
        c.p = p.p + arm;
        c.R = p.R * l.offsetRotation * turn;
        const Vector3 axis = c.R * l.jointAxis;
        c.w = p.w;
        c.v = p.v + p.w.cross(arm);
        if (l.jointType == JointType::Revolute) c.w += axis * l.jointVelocity;
        if (l.jointType == JointType::Prismatic) c.v += axis * l.jointVelocity;
    }
    return s;
}

// CM and momentum about the world origin summed over every link with its own mass properties.
void referenceSums(const Body& body, const std::vector<LinkState>& s, Vector3& cm, Vector3& P,
                   Vector3& L)
{
    double M = 0.0;
    Vector3 mc = Vector3::Zero();
    P.setZero();
    L.setZero();
    for (int k = 0; k < body.numLinks(); ++k) {
        const Link& l = *body.link(k);
        const Vector3 r = s[k].R * l.localCm;
        const Vector3 c = s[k].p + r;
        const Vector3 vc = s[k].v + s[k].w.cross(r);
        M += l.mass;
        mc += l.mass * c;
        P += l.mass * vc;
        L += c.cross(l.mass * vc) + s[k].R * l.inertia * s[k].R.transpose() * s[k].w;
    }
    cm = mc / M;
}

double scaleOf(const Vector3& x) { return std::max(1.0, x.cwiseAbs().maxCoeff()); }

// Random joint values and velocities within ±1.5 rad (m) and ±2 rad/s (m/s), fixed seed.
void setRandomJoints(Body& body, std::mt19937& rng)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int j = 0; j < body.numJoints(); ++j) {
        body.joint(j)->jointValue = 1.5 * u(rng);
        body.joint(j)->jointVelocity = 2.0 * u(rng);
    }
}

// For a few random states and each base link named: the deferring walk from the base link
// gives the reference CM and momentum; after it every link that was not deferred has the
// reference state, and every deferred one does once updated alone; a full pass matches too.
void expectSameAsReference(Body& body, const std::vector<std::string>& baseLinks)
{
    std::mt19937 rng(18);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    LinkTraverse walk;
    for (int trial = 0; trial < 4; ++trial) {
        setRandomJoints(body, rng);
        LinkState root{Vector3(u(rng), u(rng), 0.5 + u(rng)), Vector3(u(rng), u(rng), u(rng)),
                       Vector3(u(rng), u(rng), u(rng)),
                       rotFromAxisAngle(Vector3(u(rng), u(rng), u(rng)).normalized(), 2.0 * u(rng))};
        const std::vector<LinkState> ref = referenceStates(body, root);
        Vector3 refCm, refP, refL;
        referenceSums(body, ref, refCm, refP, refL);

        for (const std::string& baseName : baseLinks) {
            SCOPED_TRACE(baseName + ", state " + std::to_string(trial));
            Link* base = body.link(baseName);
            ASSERT_TRUE(base) << baseName;
            // Spoil every link; the base gets the reference state.
            for (int k = 0; k < body.numLinks(); ++k) {
                Link* l = body.link(k);
                l->position = Vector3::Constant(9.0);
                l->attitude = rotFromRpy(1.0, 0.5, -2.0);
                l->linearVelocity = l->angularVelocity = Vector3::Constant(-7.0);
            }
            const LinkState& b = ref[base->index];
            base->position = b.p;
            base->attitude = b.R;
            base->linearVelocity = b.v;
            base->angularVelocity = b.w;

            walk.find(base, true, true);
            walk.calcForwardKinematics(true, false, FixedLinks::Defer);
            Vector3 cm, P, L;
            body.calcCMAndTotalMomentum(cm, P, L);
            EXPECT_TRUE(isApprox(cm, refCm, kRelTol * scaleOf(refCm)));
            EXPECT_TRUE(isApprox(P, refP, kRelTol * scaleOf(refP)));
            EXPECT_TRUE(isApprox(L, refL, kRelTol * scaleOf(refL)));
            EXPECT_TRUE(isApprox(body.calcCM(), refCm, kRelTol * scaleOf(refCm)));
            Vector3 P2, L2;
            body.calcTotalMomentum(P2, L2);
            EXPECT_TRUE(isApprox(P2, refP, kRelTol * scaleOf(refP)));
            EXPECT_TRUE(isApprox(L2, refL, kRelTol * scaleOf(refL)));

            auto expectLink = [&](const Link& l) {
                const LinkState& e = ref[l.index];
                SCOPED_TRACE(l.name);
                EXPECT_TRUE(isApprox(l.position, e.p, kRelTol * scaleOf(e.p)));
                EXPECT_TRUE(isApprox(l.attitude, e.R, kRelTol));
                EXPECT_TRUE(isApprox(l.linearVelocity, e.v, kRelTol * scaleOf(e.v)));
                EXPECT_TRUE(isApprox(l.angularVelocity, e.w, kRelTol * scaleOf(e.w)));
            };
            for (int k = 0; k < body.numLinks(); ++k) {
                Link* l = body.link(k);
                if (walk.isDeferred(l)) {
                    EXPECT_FALSE(l->isMovable()) << l->name;
                    EXPECT_EQ(l->position, Vector3::Constant(9.0)) << l->name << " set though deferred";
                    walk.updateDeferredLink(l);
                }
                expectLink(*l);
            }
            walk.calcForwardKinematics(true, false, FixedLinks::Update);
            for (int k = 0; k < body.numLinks(); ++k) expectLink(*body.link(k));
        }
    }
}

// Base (free root) with a revolute hip; below the hip a chain of three fixed links (brackets
// with offset rotations, the middle one massless), a revolute knee on an oblique axis below the
// chain, a prismatic slider below a fixed link, a foot on a fixed joint with a sole below it,
// and a massless fixed leaf (a sensor frame) on the hip. Masses [kg], lengths [m].
BodyPtr makeFixedChainBody()
{
    auto diag = [](double a, double b, double c) { return Vector3(a, b, c).asDiagonal().toDenseMatrix(); };
    BodyBuilder b("fixed chains");
    auto add = [&](const char* name, const char* parent, JointType type, const Vector3& axis,
                   const Vector3& offset, const Matrix3& rotation, double mass, const Vector3& cm,
                   const Matrix3& inertia) {
        b.addLink(test::describeLink(name, parent, type, axis, offset, rotation, mass, cm, inertia));
    };
    const Matrix3 I = Matrix3::Identity();
    add("base", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), I, 5.0,
        Vector3(0.0, 0.01, 0.05), diag(0.1, 0.08, 0.05));
    add("hip", "base", JointType::Revolute, Vector3::UnitY(), Vector3(0.0, 0.1, -0.05), I, 1.0,
        Vector3(0.0, 0.0, -0.05), diag(0.01, 0.01, 0.004));
    add("bracket1", "hip", JointType::Fixed, Vector3::UnitZ(), Vector3(0.02, 0.0, -0.1),
        rotFromRpy(0.2, -0.1, 0.3), 0.4, Vector3(0.01, 0.02, -0.03), diag(0.002, 0.003, 0.001));
    add("bracket2", "bracket1", JointType::Fixed, Vector3::UnitZ(), Vector3(0.0, -0.01, -0.05),
        rotFromRpy(-0.3, 0.1, 0.0), 0.0, Vector3::Zero(), Matrix3::Zero());
    add("bracket3", "bracket2", JointType::Fixed, Vector3::UnitZ(), Vector3(0.01, 0.0, -0.05),
        I, 0.3, Vector3(0.0, 0.0, -0.02), diag(0.001, 0.001, 0.0005));
    add("knee", "bracket3", JointType::Revolute, Vector3(0.3, 1.0, -0.2), Vector3(0.0, 0.0, -0.2),
        rotFromRpy(0.05, 0.0, -0.1), 1.5, Vector3(0.01, 0.0, -0.15), diag(0.02, 0.02, 0.003));
    add("foot", "knee", JointType::Fixed, Vector3::UnitZ(), Vector3(0.02, 0.0, -0.3),
        rotFromRpy(-0.05, 0.1, 0.03), 0.8, Vector3(0.03, 0.0, -0.04), diag(0.002, 0.004, 0.005));
    add("sole", "foot", JointType::Fixed, Vector3::UnitZ(), Vector3(0.0, 0.0, -0.05),
        rotFromRpy(0.0, 0.0, 0.2), 0.1, Vector3::Zero(), diag(1e-4, 1e-4, 1e-4));
    add("rail", "base", JointType::Fixed, Vector3::UnitZ(), Vector3(0.1, -0.1, 0.0),
        rotFromRpy(0.0, 0.4, 0.0), 0.5, Vector3(0.0, 0.0, 0.01), diag(0.001, 0.001, 0.001));
    add("slider", "rail", JointType::Prismatic, Vector3(1.0, 0.0, 0.2), Vector3(0.0, 0.0, 0.05),
        rotFromRpy(0.1, 0.0, 0.0), 0.7, Vector3(0.02, 0.0, 0.0), diag(0.001, 0.002, 0.001));
    add("sensor", "hip", JointType::Fixed, Vector3::UnitZ(), Vector3(0.0, 0.03, 0.0),
        rotFromRpy(0.5, 0.0, 0.0), 0.0, Vector3::Zero(), Matrix3::Zero());
    return b.build();
}

TEST(FixedLinksTest, ChainOfFixedLinksAndMasslessLeafMatchTheReference)
{
    BodyPtr body = makeFixedChainBody();
    ASSERT_TRUE(body);
    // Carriers: base (with the rail), hip (with the brackets and the sensor), knee (with the
    // foot and the sole), slider.
    ASSERT_EQ(body->massCarriers().size(), 4u);
    double carried = 0.0;
    for (const Body::MassCarrier& c : body->massCarriers()) carried += c.mass;
    EXPECT_NEAR(carried, body->totalMass(), 1e-15 * body->totalMass());
    EXPECT_DOUBLE_EQ(body->massCarriers()[1].mass, 1.0 + 0.4 + 0.0 + 0.3);
    // From the root, from the sole (up through two fixed joints), from the slider, from a
    // bracket in the middle of the fixed chain and from the massless sensor.
    expectSameAsReference(*body, {"base", "sole", "slider", "bracket2", "sensor"});

    // The deferring walk from the root leaves out every fixed link below it; the movable
    // knee below the fixed chain is computed from the hip.
    LinkTraverse walk(body->rootLink(), false, true);
    EXPECT_EQ(walk.numDeferredLinks(), 7);
    for (const char* name : {"bracket1", "bracket2", "bracket3", "foot", "sole", "rail", "sensor"}) {
        EXPECT_TRUE(walk.isDeferred(body->link(name))) << name;
    }
    EXPECT_FALSE(walk.isDeferred(body->link("knee")));
    // A link of another body is never taken for a deferred one.
    BodyPtr other = makeFixedChainBody();
    EXPECT_FALSE(walk.isDeferred(other->link("sole")));
}

TEST(FixedLinksTest, HumanoidMatchesTheReference)
{
    std::string error;
    BodyPtr body = loadUrdf(std::string(VLM_DATA_DIR) + "/humanoid.urdf", &error);
    ASSERT_TRUE(body) << error;
    expectSameAsReference(*body, {body->rootLink()->name, "l_foot", "r_hand"});
}

TEST(FixedLinksTest, TalosAsPublishedMatchesTheReference)
{
    // The reduced file and the published one with its meshes: the same 60 links, 27 of them on
    // fixed joints, so 33 carriers (the root and the 32 movable joints).
    const std::string dir = VLM_SHARED_MODELS_DIR;
    for (const std::string& path :
         {dir + "/talos_reduced.urdf",
          dir + "/example-robot-data/robots/talos_data/robots/talos_reduced.urdf"}) {
        SCOPED_TRACE(path);
        std::string error;
        BodyPtr body = loadUrdf(path, &error);
        if (!body) GTEST_SKIP() << "the public models are not there (" << error << ")";
        EXPECT_EQ(body->numLinks(), 60);
        EXPECT_EQ(body->massCarriers().size(), 33u);
        expectSameAsReference(*body, {body->rootLink()->name, "left_sole_link", "right_sole_link",
                                      "gripper_left_base_link"});
    }
}

// A copy made by Body::clone() is the same model to the last bit (the oblique axes are not
// normalised a second time) and poses apart from the original: every link of both after the
// same walk with velocities and accelerations, and the sums, compared exactly.
void expectCloneIsTheSame(Body& body, const std::string& baseName)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    setRandomJoints(body, rng);
    for (int j = 0; j < body.numJoints(); ++j) {
        body.joint(j)->jointVelocity = u(rng);
        body.joint(j)->jointAcceleration = u(rng);
    }
    Link* base = body.link(baseName);
    ASSERT_TRUE(base) << baseName;
    base->position = Vector3(u(rng), u(rng), 0.5);
    base->attitude = rotFromRpy(u(rng), u(rng), u(rng));
    base->linearVelocity = Vector3(u(rng), u(rng), u(rng));
    base->angularVelocity = Vector3(u(rng), u(rng), u(rng));
    base->linearAcceleration = Vector3(u(rng), u(rng), u(rng));
    base->angularAcceleration = Vector3(u(rng), u(rng), u(rng));

    BodyPtr copy = body.clone();
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->numLinks(), body.numLinks());
    ASSERT_EQ(copy->numJoints(), body.numJoints());
    EXPECT_EQ(copy->totalMass(), body.totalMass());
    EXPECT_EQ(copy->massCarriers().size(), body.massCarriers().size());
    LinkTraverse a(base, true, true), b(copy->link(baseName), true, true);
    a.calcForwardKinematics(true, true);
    b.calcForwardKinematics(true, true);
    for (int k = 0; k < body.numLinks(); ++k) {
        const Link& x = *body.link(k);
        const Link& y = *copy->link(k);
        SCOPED_TRACE(x.name);
        ASSERT_EQ(x.name, y.name);
        EXPECT_EQ(x.jointName, y.jointName);
        EXPECT_EQ(x.parent ? x.parent->index : -1, y.parent ? y.parent->index : -1);
        EXPECT_EQ(x.jointAxis, y.jointAxis);
        EXPECT_EQ(x.mimicMaster ? x.mimicMaster->index : -1, y.mimicMaster ? y.mimicMaster->index : -1);
        EXPECT_EQ(x.jointValue, y.jointValue);
        EXPECT_EQ(x.position, y.position);
        EXPECT_EQ(x.attitude, y.attitude);
        EXPECT_EQ(x.linearVelocity, y.linearVelocity);
        EXPECT_EQ(x.angularVelocity, y.angularVelocity);
        EXPECT_EQ(x.linearAcceleration, y.linearAcceleration);
        EXPECT_EQ(x.angularAcceleration, y.angularAcceleration);
    }
    Vector3 c1, P1, L1, c2, P2, L2;
    body.calcCMAndTotalMomentum(c1, P1, L1);
    copy->calcCMAndTotalMomentum(c2, P2, L2);
    EXPECT_EQ(c1, c2);
    EXPECT_EQ(P1, P2);
    EXPECT_EQ(L1, L2);
    // Apart: posing the copy leaves the original where it was.
    const Vector3 before = body.link(body.numLinks() - 1)->position;
    for (int j = 0; j < copy->numJoints(); ++j) copy->joint(j)->jointValue += 0.1;
    copy->calcForwardKinematics();
    EXPECT_EQ(body.link(body.numLinks() - 1)->position, before);
}

TEST(FixedLinksTest, CloneIsTheSameModelBitForBit)
{
    {
        SCOPED_TRACE("fixed chains");
        BodyPtr body = makeFixedChainBody();
        ASSERT_TRUE(body);
        expectCloneIsTheSame(*body, "sole");
    }
    {
        SCOPED_TRACE("mimic joint");
        BodyBuilder b("mimic");
        b.addLink("base", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 2.0);
        b.addLink("upper", "base", JointType::Revolute, Vector3(0.0, 1.0, 0.3), Vector3(0.0, 0.0, -0.1), 1.0,
                  Vector3(0.0, 0.0, -0.1), Matrix3::Identity() * 0.01);
        BodyBuilder::LinkDescription lower;
        lower.name = "lower";
        lower.parentName = "upper";
        lower.jointType = JointType::Revolute;
        lower.jointAxis = Vector3::UnitY();
        lower.offsetTranslation = Vector3(0.0, 0.0, -0.2);
        lower.mass = 1.0;
        lower.mimicJoint = "upper";
        lower.mimicMultiplier = -2.0;
        lower.mimicOffset = 0.1;
        b.addLink(lower);
        BodyPtr body = b.build();
        ASSERT_TRUE(body);
        expectCloneIsTheSame(*body, "base");
    }
    {
        SCOPED_TRACE("humanoid");
        std::string error;
        BodyPtr body = loadUrdf(std::string(VLM_DATA_DIR) + "/humanoid.urdf", &error);
        ASSERT_TRUE(body) << error;
        expectCloneIsTheSame(*body, "l_foot");
    }
    std::string error;
    BodyPtr talos = loadUrdf(std::string(VLM_SHARED_MODELS_DIR) + "/talos_reduced.urdf", &error);
    if (!talos) GTEST_SKIP() << "the public models are not there (" << error << ")";
    SCOPED_TRACE("talos");
    expectCloneIsTheSame(*talos, "left_sole_link");
}

TEST(FixedLinksTest, BatchSinCosMatchesTheCLibrary)
{
    // Within 2 ulp of values of at most 1: 4.5e-16. Beyond 1e5 rad and for non-finite angles
    // the library's own values.
    std::mt19937 rng(18);
    for (double range : {0.1, 1.0, M_PI, 10.0, 1e3, 1e5}) {
        std::uniform_real_distribution<double> u(-range, range);
        std::vector<double> x(1001), s(x.size()), c(x.size());
        for (double& v : x) v = u(rng);
        x[0] = 0.0;
        x[1] = range; // the ends of the range
        x[2] = -range;
        batchSinCos(x.data(), s.data(), c.data(), static_cast<int>(x.size()));
        for (std::size_t i = 0; i < x.size(); ++i) {
            ASSERT_NEAR(s[i], std::sin(x[i]), 4.5e-16) << "x = " << x[i];
            ASSERT_NEAR(c[i], std::cos(x[i]), 4.5e-16) << "x = " << x[i];
        }
    }
    const double special[] = {M_PI_2, M_PI, -M_PI, 3.0 * M_PI_2, 2.0 * M_PI, 1e-300, 1e5 + 1.0,
                              -3e7, 1e300};
    for (double x : special) {
        double s, c;
        batchSinCos(&x, &s, &c, 1);
        EXPECT_NEAR(s, std::sin(x), 4.5e-16) << "x = " << x;
        EXPECT_NEAR(c, std::cos(x), 4.5e-16) << "x = " << x;
    }
    const double inf = std::numeric_limits<double>::infinity();
    for (double x : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
        double s, c;
        batchSinCos(&x, &s, &c, 1);
        EXPECT_TRUE(std::isnan(s) && std::isnan(c)) << "x = " << x;
    }
}

}  // namespace
}  // namespace vlm
