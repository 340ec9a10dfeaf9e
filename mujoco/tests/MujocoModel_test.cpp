// The MuJoCo model written for a host body: compiled by MuJoCo, its bodies' world poses, masses,
// centres of mass and inertias at random joint values against the host's forward kinematics, on
// robots of several shapes; what MuJoCo cannot take refused in one line before it is handed over;
// MuJoCo's own messages kept from the user.
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>
#include "host/EigenUtil.h"
#include "host/io/UrdfLoader.h"
#include "mujoco/MujocoModelImpl.h"
#include "mujoco/tests/MujocoSamples.h"
#include "tests/support/EigenAssert.h"
#include "tests/support/TestBodies.h"
#include "tests/support/TestRobot.h"

namespace vlm::mujoco {
namespace {

using RowMatrix3 = Eigen::Matrix<mjtNum, 3, 3, Eigen::RowMajor>;

Matrix3 diag(double a, double b, double c) { return Vector3(a, b, c).asDiagonal().toDenseMatrix(); }

// Legs of five joints each (hip yaw, roll, pitch, knee, ankle pitch; no ankle roll) on hips that
// face −x (turned half a turn about z from the waist), a torso on an oblique axis and a gripper
// whose second finger mimics the first (q = −q₁ + 0.01).
BodyPtr makeFiveJointLegsBody()
{
    BodyBuilder b("five-joint legs");
    b.addLink("pelvis", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 9.0, Vector3(0.0, 0.0, 0.03),
              diag(0.09, 0.06, 0.1));
    for (const double y : {0.09, -0.09}) {
        const std::string s = y > 0.0 ? "l_" : "r_";
        BodyBuilder::LinkDescription hip;
        hip.name = s + "hip_yaw_link";
        hip.jointName = s + "hip_yaw";
        hip.parentName = "pelvis";
        hip.jointType = JointType::Revolute;
        hip.jointAxis = Vector3::UnitZ();
        hip.offsetTranslation = Vector3(0.0, y, -0.06);
        hip.offsetRotation = rotFromRpy(0.0, 0.0, M_PI);
        hip.jointLowerLimit = -0.5;
        hip.jointUpperLimit = 0.5;
        hip.mass = 0.7;
        hip.inertia = diag(0.001, 0.001, 0.0008);
        b.addLink(hip);
        const char* names[] = {"hip_roll", "hip_pitch", "knee", "ankle_pitch"};
        const Vector3 axes[] = {Vector3::UnitX(), Vector3::UnitY(), Vector3::UnitY(), Vector3::UnitY()};
        const Vector3 offsets[] = {Vector3(0.0, 0.0, -0.05), Vector3::Zero(), Vector3(0.0, 0.0, -0.32),
                                   Vector3(0.0, 0.0, -0.32)};
        const double masses[] = {0.9, 3.8, 2.2, 0.4};
        std::string parent = hip.name;
        for (int k = 0; k < 4; ++k) {
            BodyBuilder::LinkDescription l;
            l.name = s + names[k] + "_link";
            l.jointName = s + names[k];
            l.parentName = parent;
            l.jointType = JointType::Revolute;
            l.jointAxis = axes[k];
            l.offsetTranslation = offsets[k];
            l.mass = masses[k];
            l.localCm = Vector3(0.01, 0.0, k == 1 || k == 2 ? -0.15 : 0.0);
            l.inertia = (Matrix3() << 0.02, 0.001, -0.002, 0.001, 0.022, 0.0005, -0.002, 0.0005, 0.006).finished() *
                        (0.2 + 0.3 * k);
            b.addLink(l);
            parent = l.name;
        }
        b.addLink(s + "sole", parent, JointType::Fixed, Vector3::UnitZ(), Vector3(-0.02, 0.0, -0.06), 0.8,
                  Vector3(-0.02, 0.0, -0.02), diag(0.001, 0.003, 0.0035));
    }
    b.addLink("torso", "pelvis", JointType::Revolute, Vector3(0.2, 0.3, 1.0), Vector3(0.0, 0.0, 0.1), 12.0,
              Vector3(0.0, 0.0, 0.2), diag(0.3, 0.25, 0.12));
    b.addLink("finger_a", "torso", JointType::Prismatic, Vector3::UnitY(), Vector3(0.2, 0.0, 0.3), 0.1,
              Vector3::Zero(), diag(1e-5, 1e-5, 1e-5));
    BodyBuilder::LinkDescription mimic;
    mimic.name = "finger_b";
    mimic.parentName = "torso";
    mimic.jointType = JointType::Prismatic;
    mimic.jointAxis = Vector3::UnitY();
    mimic.offsetTranslation = Vector3(0.2, 0.0, 0.3);
    mimic.mass = 0.1;
    mimic.inertia = diag(1e-5, 1e-5, 1e-5);
    mimic.mimicJoint = "finger_a";
    mimic.mimicMultiplier = -1.0;
    mimic.mimicOffset = 0.01;
    b.addLink(mimic);
    return b.build();
}

struct RobotCase {
    const char* name;
    std::function<BodyPtr()> make;
};

void PrintTo(const RobotCase& c, std::ostream* os) { *os << c.name; }

BodyPtr loadBody(const std::string& path)
{
    std::string error;
    BodyPtr body = loadUrdf(path, &error);
    EXPECT_TRUE(body) << error;
    return body;
}

// The mass properties, world, of a link together with the links welded to it (through fixed
// joints, at any depth) as the body is posed; nothing for a link on a fixed joint, which its
// parent carries.
struct Welded {
    double mass = 0.0;
    Vector3 cm = Vector3::Zero();
    Matrix3 inertia = Matrix3::Zero(); // about cm
};

Welded weldedGroup(const Link& link)
{
    Welded w;
    if (link.parent && !link.isMovable()) return w;
    std::vector<const Link*> group{&link};
    for (std::size_t k = 0; k < group.size(); ++k) {
        for (const Link* c : group[k]->children) {
            if (!c->isMovable()) group.push_back(c);
        }
    }
    Vector3 moment = Vector3::Zero();
    for (const Link* l : group) {
        w.mass += l->mass;
        moment += l->mass * (l->position + l->attitude * l->localCm);
    }
    if (w.mass > 0.0) w.cm = moment / w.mass;
    for (const Link* l : group) {
        const Vector3 r = l->position + l->attitude * l->localCm - w.cm;
        w.inertia += l->attitude * l->inertia * l->attitude.transpose() +
                     l->mass * (r.squaredNorm() * Matrix3::Identity() - r * r.transpose());
    }
    return w;
}

class ModelAgreementTest : public ::testing::TestWithParam<RobotCase> {};

// At random joint values and root poses MuJoCo's forward kinematics of the model (its bodies and
// joints found by name, MuJoCo's own API only) puts every body where the host puts its link, with
// the link's mass, CM and inertia, and the whole robot's CM where the host has it.
TEST_P(ModelAgreementTest, BodiesAgreeWithTheHostAtRandomPoses)
{
    const BodyPtr body = GetParam().make();
    ASSERT_TRUE(body);
    if (!body) return;
    MujocoModel model;
    std::string error;
    ASSERT_TRUE(model.load(body, {}, &error)) << error;
    const mjModel* m = model.engineModel();
    ASSERT_NE(m, nullptr);
    mjData* d = mj_makeData(m);
    ASSERT_NE(d, nullptr);
    EXPECT_NEAR(model.totalMass(), body->totalMass(), 1e-12 * body->totalMass());

    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int trial = 0; trial < 20; ++trial) {
        Link& root = *body->rootLink();
        root.position = Vector3(unit(random), unit(random), 1.0 + unit(random));
        root.attitude = rotFromAxisAngle(Vector3(unit(random), unit(random), unit(random)).normalized(), 3.0 * unit(random));
        for (int i = 0; i < body->numJoints(); ++i) body->joint(i)->jointValue = 1.5 * unit(random);
        body->calcForwardKinematics(); // sets each mimic joint from its master

        const int rootBody = mj_name2id(m, mjOBJ_BODY, root.name.c_str());
        ASSERT_GE(rootBody, 1);
        const int free = m->body_jntadr[rootBody];
        ASSERT_EQ(m->jnt_type[free], mjJNT_FREE);
        mjtNum* q = d->qpos + m->jnt_qposadr[free];
        const Eigen::Quaterniond attitude(root.attitude);
        q[0] = root.position.x();
        q[1] = root.position.y();
        q[2] = root.position.z();
        q[3] = attitude.w();
        q[4] = attitude.x();
        q[5] = attitude.y();
        q[6] = attitude.z();
        for (int i = 0; i < body->numJoints(); ++i) {
            const int j = mj_name2id(m, mjOBJ_JOINT, body->joint(i)->jointName.c_str());
            ASSERT_GE(j, 0) << body->joint(i)->jointName;
            d->qpos[m->jnt_qposadr[j]] = body->joint(i)->jointValue;
        }
        mj_kinematics(m, d);
        mj_comPos(m, d);

        // Poses composed over up to eight links of unit size: rounding ~1e-15; 1e-9 is the
        // agreement asked for, far below any misread offset, axis or inertial frame.
        for (int l = 0; l < body->numLinks(); ++l) {
            const Link& link = *body->link(l);
            const int b = mj_name2id(m, mjOBJ_BODY, link.name.c_str());
            ASSERT_GE(b, 1) << link.name;
            const Eigen::Map<const Vector3> p(d->xpos + 3 * b), c(d->xipos + 3 * b);
            const Eigen::Map<const RowMatrix3> R(d->xmat + 9 * b), Ri(d->ximat + 9 * b);
            EXPECT_TRUE(vlm::test::isApprox(p, link.position, 1e-9)) << link.name;
            EXPECT_TRUE(vlm::test::isApprox(R, link.attitude, 1e-9)) << link.name;
            // A link welded to its parent moves with it: its mass is the parent's body's.
            const Welded group = weldedGroup(link);
            EXPECT_NEAR(m->body_mass[b], group.mass, 1e-12) << link.name;
            if (group.mass > 0.0) {
                EXPECT_TRUE(vlm::test::isApprox(c, group.cm, 1e-9)) << link.name;
            }
            const Vector3 moments(m->body_inertia[3 * b], m->body_inertia[3 * b + 1], m->body_inertia[3 * b + 2]);
            EXPECT_TRUE(vlm::test::isApprox(Matrix3(Ri * moments.asDiagonal() * Ri.transpose()), group.inertia, 1e-9))
                << link.name;
        }
        const Eigen::Map<const Vector3> cm(d->subtree_com + 3 * rootBody);
        EXPECT_TRUE(vlm::test::isApprox(cm, body->calcCM(), 1e-9));
    }
    mj_deleteData(d);
}

const RobotCase kRobots[] = {
    {"sample_humanoid", [] { return loadBody(test::dataPath("humanoid.urdf")); }},
    // Offset rotations, oblique hinge and slide axes.
    {"branching_walker", [] { return vlm::test::makeBranchingBody(); }},
    // Prismatic legs and a revolute arm.
    {"prismatic_legs", [] { return vlm::test::makeTestRobot().body; }},
    {"five_joint_legs_facing_back_with_mimic", [] { return makeFiveJointLegsBody(); }},
};

INSTANTIATE_TEST_SUITE_P(Robots, ModelAgreementTest, ::testing::ValuesIn(kRobots),
                         [](const ::testing::TestParamInfo<RobotCase>& i) { return std::string(i.param.name); });

// The same on the published humanoid nobody here designed (32 joints, about 90 kg). Skipped when
// the public model is absent.
TEST(MujocoModelTest, TalosCompilesWithTheHostsMass)
{
    const std::string talos = std::string(VLM_SHARED_MODELS_DIR) + "/talos_reduced.urdf";
    if (!std::ifstream(talos).good()) GTEST_SKIP() << talos << " is absent";
    const BodyPtr body = loadBody(talos);
    ASSERT_TRUE(body);
    MujocoModel model;
    std::string error;
    ASSERT_TRUE(model.load(body, {}, &error)) << error;
    EXPECT_NEAR(model.totalMass(), body->totalMass(), 1e-9 * body->totalMass());
    EXPECT_EQ(model.engineModel()->nbody, body->numLinks() + 1);
}

// The soles are the contact geometry: a sphere at each corner of each sole, resting on the
// sole's plane, touching only the floor.
TEST(MujocoModelTest, SolesAreSpheresAtTheirCorners)
{
    test::Sample s;
    std::string error;
    ASSERT_TRUE(test::loadSample(test::dataPath("humanoid.urdf"), test::dataPath("motions/walk.yaml"), s, &error)) << error;
    const mjModel* m = s.mujoco.engineModel();
    Body& body = *s.robot.body;
    mjData* d = mj_makeData(m);
    for (int i = 0; i < body.numJoints(); ++i) d->qpos[m->jnt_qposadr[i + 1]] = 0.3 * std::sin(1.0 + i);
    d->qpos[2] = 0.9;
    mj_kinematics(m, d);
    body.rootLink()->position = Vector3(0.0, 0.0, 0.9);
    for (int i = 0; i < body.numJoints(); ++i) body.joint(i)->jointValue = 0.3 * std::sin(1.0 + i);
    body.calcForwardKinematics();
    ASSERT_EQ(s.contacts.soles.size(), 2u);
    int spheres = 0;
    for (int g = 0; g < m->ngeom; ++g) {
        if (m->geom_type[g] == mjGEOM_PLANE) {
            EXPECT_EQ(m->geom_bodyid[g], 0);
            EXPECT_EQ(m->geom_contype[g], 0);
            continue;
        }
        ASSERT_EQ(m->geom_type[g], mjGEOM_SPHERE);
        EXPECT_EQ(m->geom_size[3 * g], kSoleSphereRadius);
        EXPECT_EQ(m->geom_conaffinity[g], 0); // no two spheres meet
        const Link& link = *body.link(m->geom_bodyid[g] - 1);
        const Sole* sole = nullptr;
        for (const Sole& c : s.contacts.soles) {
            if (c.linkIndex == link.index) sole = &c;
        }
        ASSERT_NE(sole, nullptr) << link.name;
        // The sphere's lowest point in the sole's plane is one of its corners.
        const Vector3 bottom = Eigen::Map<const Vector3>(d->geom_xpos + 3 * g) - link.attitude.col(2) * kSoleSphereRadius;
        double nearest = 1e300;
        for (const double sx : {-0.5, 0.5}) {
            for (const double sy : {-0.5, 0.5}) {
                const Vector3 corner = link.position + link.attitude * (sole->center + Vector3(sx * sole->length, sy * sole->width, 0.0));
                nearest = std::min(nearest, (bottom - corner).norm());
            }
        }
        EXPECT_LT(nearest, 1e-9) << link.name; // rounding of poses near 1 m
        ++spheres;
    }
    EXPECT_EQ(spheres, 8);
    mj_deleteData(d);
}

// What MuJoCo cannot take is refused in one line naming the link, before MuJoCo sees it; what it
// can take at the edge of its rules loads.
struct RefusalCase {
    const char* name;
    std::function<void(BodyBuilder::LinkDescription& arm, BodyBuilder::LinkDescription& tip)> change;
    const char* error; // empty: loads
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, SaysWhatMujocoCannotTake)
{
    // A base, an arm on a hinge and a tip welded to the arm.
    BodyBuilder::LinkDescription base, arm, tip;
    base.name = "base";
    base.mass = 5.0;
    base.inertia = diag(0.1, 0.1, 0.1);
    arm.name = "arm";
    arm.parentName = "base";
    arm.jointName = "swing";
    arm.jointType = JointType::Revolute;
    arm.jointAxis = Vector3::UnitY();
    arm.offsetTranslation = Vector3(0.0, 0.0, -0.2);
    arm.mass = 1.0;
    arm.localCm = Vector3(0.0, 0.0, -0.1);
    arm.inertia = diag(0.01, 0.01, 0.002);
    tip.name = "tip";
    tip.parentName = "arm";
    tip.offsetTranslation = Vector3(0.0, 0.0, -0.3);
    GetParam().change(arm, tip);
    BodyBuilder builder("arm");
    builder.addLink(base).addLink(arm).addLink(tip);
    std::string error;
    const BodyPtr body = builder.build(&error);
    ASSERT_TRUE(body) << error;

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    MujocoModel model;
    const bool loaded = model.load(body, {}, &error);
    const std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, ""); // nothing of MuJoCo's reaches the user
    const std::string expected = GetParam().error;
    if (expected.empty()) {
        EXPECT_TRUE(loaded) << error;
        return;
    }
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(model.isLoaded());
    EXPECT_EQ(error, "robot \"arm\": " + expected);
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

const RefusalCase kRefusals[] = {
    {"massless_moving_link", [](auto& arm, auto&) { arm.mass = 0.0; arm.inertia = Matrix3::Zero(); },
     "link \"arm\" moves on joint \"swing\" but carries no mass with inertia, itself or with the links welded to "
     "it, which MuJoCo cannot move"},
    {"point_mass_moving_link", [](auto& arm, auto&) { arm.inertia = Matrix3::Zero(); },
     "link \"arm\" moves on joint \"swing\" but carries no mass with inertia, itself or with the links welded to "
     "it, which MuJoCo cannot move"},
    // MuJoCo's own rule: a welded link carries a moving one.
    {"massless_moving_link_carried_by_its_welded_tip",
     [](auto& arm, auto& tip) { arm.mass = 0.0; arm.inertia = Matrix3::Zero(); tip.mass = 0.5; tip.inertia = diag(1e-4, 1e-4, 1e-4); },
     ""},
    {"negative_principal_moment", [](auto& arm, auto&) { arm.inertia = diag(0.01, 0.01, -0.002); },
     "link \"arm\": its inertia has a negative principal moment (-0.002, 0.01, 0.01 kg m²), which no body has and "
     "MuJoCo refuses"},
    {"triangle_broken", [](auto& arm, auto&) { arm.inertia = diag(0.01, 0.002, 0.02); },
     "link \"arm\": its principal moments of inertia (0.002, 0.01, 0.02 kg m²) break the triangle inequality a + b "
     ">= c, which no body does and MuJoCo refuses"},
    // A flat plate turned about x: a + b = c up to rounding, as MuJoCo takes it.
    {"flat_plate_on_the_edge",
     [](auto& arm, auto&) {
         const Matrix3 R = rotFromRpy(0.3, 0.0, 0.0);
         arm.inertia = R * diag(0.01, 0.03, 0.04) * R.transpose();
     },
     ""},
    {"asymmetric_inertia", [](auto& arm, auto&) { arm.inertia(0, 1) = 0.001; }, "link \"arm\": its inertia is not symmetric"},
    {"centre_of_mass_not_a_number", [](auto& arm, auto&) { arm.localCm.x() = std::nan(""); },
     "link \"arm\": its centre of mass is not finite or beyond 10000 m"},
    {"inertia_not_a_number", [](auto& arm, auto&) { arm.inertia(1, 1) = std::nan(""); },
     "link \"arm\": its inertia is not finite or beyond 1000000 kg m²"},
    {"huge_mass", [](auto& arm, auto&) { arm.mass = 1e7; },
     "link \"arm\": its mass 10000000 kg is not a mass from 0 to 1000000 kg"},
    {"huge_inertia", [](auto& arm, auto&) { arm.inertia = diag(1e7, 1e7, 1e7); },
     "link \"arm\": its inertia is not finite or beyond 1000000 kg m²"},
    {"offset_not_finite", [](auto&, auto& tip) { tip.offsetTranslation.x() = INFINITY; },
     "link \"tip\": its joint's offset is not finite or beyond 10000 m"},
    {"offset_rotation_not_a_rotation", [](auto&, auto& tip) { tip.offsetRotation = diag(1.0, 1.0, -1.0); },
     "link \"tip\": its joint's offset rotation is not a rotation"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

// Soles the model cannot take, and no robot at all.
TEST(MujocoModelTest, BadSolesAndNoBodyAreRefused)
{
    MujocoModel model;
    std::string error;
    EXPECT_FALSE(model.load(nullptr, {}, &error));
    EXPECT_EQ(error, "no robot to write a MuJoCo model of");
    const BodyPtr body = vlm::test::makeTestRobot().body;
    Sole sole;
    sole.linkIndex = body->numLinks();
    sole.length = 0.2;
    sole.width = 0.1;
    EXPECT_FALSE(model.load(body, {sole}, &error));
    EXPECT_EQ(error, "robot \"test robot\": a sole belongs to link " + std::to_string(body->numLinks()) +
                         ", which the robot does not have");
    sole.linkIndex = body->link("R_FOOT")->index;
    EXPECT_FALSE(model.load(body, {sole, sole}, &error));
    EXPECT_EQ(error, "robot \"test robot\": link \"R_FOOT\" has two soles");
    sole.width = NAN; // not a size: no sole, not an error
    EXPECT_TRUE(model.load(body, {sole}, &error)) << error;
    sole.width = 0.1;
    sole.center.z() = 1e5;
    EXPECT_FALSE(model.load(body, {sole}, &error));
    EXPECT_EQ(error, "robot \"test robot\": link \"R_FOOT\": its sole is not finite or beyond 10000 m");
}

// MuJoCo's reader takes chains of links up to 96 deep: one deeper is refused before it sees it.
TEST(MujocoModelTest, ChainsDeeperThanMujocoReadsAreRefused)
{
    for (const int links : {96, 97}) {
        BodyBuilder b("snake");
        b.addLink("l0", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 1.0, Vector3::Zero(), diag(0.01, 0.01, 0.01));
        for (int k = 1; k < links; ++k) {
            b.addLink("l" + std::to_string(k), "l" + std::to_string(k - 1), JointType::Revolute, Vector3::UnitY(),
                      Vector3(0.0, 0.0, 0.05), 0.1, Vector3::Zero(), diag(1e-4, 1e-4, 1e-4));
        }
        std::string error;
        const BodyPtr body = b.build(&error);
        ASSERT_TRUE(body) << error;
        MujocoModel model;
        if (links == 96) {
            EXPECT_TRUE(model.load(body, {}, &error)) << error;
        } else {
            EXPECT_FALSE(model.load(body, {}, &error));
            EXPECT_EQ(error, "robot \"snake\": link \"l96\" hangs 97 links deep from the root, and MuJoCo reads chains of at most 96");
        }
    }
}

// Names that MuJoCo's text cannot carry as they are reach it escaped (markup characters) or
// replaced (a control character, a name taken), and the model still matches the host.
TEST(MujocoModelTest, AwkwardNamesAreEscapedOrReplaced)
{
    BodyBuilder b("a <robot> & \"friends\"");
    b.addLink("base & <co>", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 2.0, Vector3::Zero(), diag(0.1, 0.1, 0.1));
    BodyBuilder::LinkDescription l;
    l.name = "link'1";
    l.parentName = "base & <co>";
    l.jointName = "hinge \"a\"";
    l.jointType = JointType::Revolute;
    l.mass = 1.0;
    l.inertia = diag(0.01, 0.01, 0.01);
    b.addLink(l);
    l.name = "link2";
    l.parentName = "link'1";
    l.jointName = "hinge\x01";
    b.addLink(l);
    std::string error;
    const BodyPtr body = b.build(&error);
    ASSERT_TRUE(body) << error;
    MujocoModel model;
    ASSERT_TRUE(model.load(body, {}, &error)) << error;
    const mjModel* m = model.engineModel();
    EXPECT_EQ(mj_name2id(m, mjOBJ_BODY, "base & <co>"), 1);
    EXPECT_EQ(mj_name2id(m, mjOBJ_BODY, "link'1"), 2);
    EXPECT_EQ(mj_name2id(m, mjOBJ_JOINT, "hinge \"a\""), 1);
    EXPECT_EQ(mj_name2id(m, mjOBJ_JOINT, "joint#0"), 2);
    EXPECT_EQ(std::string(m->names), // the model's name comes first
              "a <robot> & \"friends\"");
}

// MuJoCo's errors, which its own handler answers by ending the process, are thrown as the
// check's errors; its warnings are counted; neither is printed or written to its log file.
TEST(MujocoModelTest, MujocoMessagesAreCaughtAndCounted)
{
    const BodyPtr body = vlm::test::makeTestRobot().body;
    MujocoModel model;
    std::string error;
    ASSERT_TRUE(model.load(body, {}, &error)) << error;
    mjData* d = mj_makeData(model.engineModel());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    {
        EngineMessages messages;
        EXPECT_THROW(mj_stackAlloc(d, 1 << 30), EngineError);
        mju_warning("first\nsecond line");
        mju_warning("another");
        EXPECT_EQ(messages.count(), 2);
        EXPECT_EQ(messages.first(), "first second line");
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(::access("MUJOCO_LOG.TXT", F_OK), 0);
    mj_deleteData(d);
}

}  // namespace
}  // namespace vlm::mujoco
