// The MJCF reader against MuJoCo 2.2.2 (Debian's libmujoco), which compiles the same files:
// at random joint values and root poses, every body's world pose, mass, centre of mass and
// inertia, and the robot's mass and CM, agree to 1e-9. MuJoCo 2.2.2 is older than the files
// the reader is for, so every model here spells out what MuJoCo 3 assumes (autolimits).
#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>
#include "host/io/MjcfLoader.h"
#include "tests/support/EigenAssert.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StlFile.h"

namespace fs = std::filesystem;
using vlm::test::isApprox;

namespace {

// Positions are of a metre, masses of kilograms and inertias of 0.001 to 1 kg m², computed
// in double precision by two programs in different orders: 1e-9 leaves six digits of room
// above their rounding and catches any term either leaves out. (MuJoCo keeps a body's inertia
// as principal moments and axes found by an iteration whose axes are loose where two moments
// nearly agree, 1e-9 kg m² off for moments 0.1 % apart: the bodies here have distinct ones.)
constexpr double kTolerance = 1e-9;

const std::string h1Path = std::string(VLM_SHARED_MODELS_DIR) + "/unitree_h1_mjcf/h1.xml";

// Each test writes its model files in a scratch folder of its own.
class MjcfVsMujoco : public vlm::test::ScratchFolder {};

struct MujocoModel {
    mjModel* m = nullptr;
    mjData* d = nullptr;
    ~MujocoModel()
    {
        if (d) mj_deleteData(d);
        if (m) mj_deleteModel(m);
    }
};

vlm::Affine3 mujocoPose(const mjModel*, const mjData* d, int id)
{
    vlm::Affine3 T = vlm::Affine3::Identity();
    T.translation() = vlm::Vector3(d->xpos[3 * id], d->xpos[3 * id + 1], d->xpos[3 * id + 2]);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) T.linear()(r, c) = d->xmat[9 * id + 3 * r + c];
    }
    return T;
}

// Loads `ours` with the reader and `theirs` with MuJoCo (the same file unless MuJoCo 2.2.2
// needs it written otherwise), poses both at `samples` random states and compares every body
// of the robot.
void expectAgreement(const fs::path& ours, const fs::path& theirs, unsigned seed, int samples = 6,
                     double tolerance = kTolerance)
{
    vlm::MjcfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadMjcf(ours.string(), model, &error)) << error;
    MujocoModel mj;
    char mjError[1000] = "";
    mj.m = mj_loadXML(theirs.string().c_str(), nullptr, mjError, sizeof mjError);
    ASSERT_TRUE(mj.m) << mjError;
    mj.d = mj_makeData(mj.m);
    const mjModel* m = mj.m;
    mjData* d = mj.d;
    vlm::Body& body = *model.model.body;
    ASSERT_FALSE(model.bodies.empty());
    const int root = mj_name2id(m, mjOBJ_BODY, model.bodies.front().name.c_str());
    ASSERT_GT(root, 0);
    const bool freeRoot = m->body_jntnum[root] == 1 && m->jnt_type[m->body_jntadr[root]] == mjJNT_FREE;
    // Every body of the robot is one of ours, and no other.
    int robotBodies = 0;
    for (int b = 1; b < m->nbody; ++b) {
        int up = b;
        while (m->body_parentid[up] != 0) up = m->body_parentid[up];
        robotBodies += up == root;
    }
    EXPECT_EQ(static_cast<int>(model.bodies.size()), robotBodies);

    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int sample = 0; sample < samples; ++sample) {
        mj_resetData(m, d);
        for (int j = 0; j < m->njnt; ++j) {
            mjtNum* q = d->qpos + m->jnt_qposadr[j];
            switch (m->jnt_type[j]) {
            case mjJNT_FREE: {
                const Eigen::Quaterniond r = Eigen::Quaterniond(unit(rng), unit(rng), unit(rng), unit(rng)).normalized();
                q[0] = unit(rng), q[1] = unit(rng), q[2] = 1.0 + unit(rng);
                q[3] = r.w(), q[4] = r.x(), q[5] = r.y(), q[6] = r.z();
                break;
            }
            case mjJNT_HINGE:
            case mjJNT_SLIDE: {
                const double lo = m->jnt_limited[j] ? m->jnt_range[2 * j] : -3.0;
                const double hi = m->jnt_limited[j] ? m->jnt_range[2 * j + 1] : 3.0;
                q[0] = lo + (hi - lo) * (unit(rng) + 1.0) / 2.0;
                break;
            }
            default: break;
            }
        }
        mj_kinematics(m, d);
        mj_comPos(m, d);

        vlm::Link* rootLink = body.rootLink();
        if (freeRoot) {
            const mjtNum* q = d->qpos + m->jnt_qposadr[m->body_jntadr[root]];
            rootLink->position = vlm::Vector3(q[0], q[1], q[2]);
            rootLink->attitude = Eigen::Quaterniond(q[3], q[4], q[5], q[6]).normalized().toRotationMatrix();
        } else if (rootLink->name == "world") {
            rootLink->position.setZero();
            rootLink->attitude.setIdentity();
        } else {
            const vlm::Affine3 T = mujocoPose(m, d, root);
            rootLink->position = T.translation();
            rootLink->attitude = T.linear();
        }
        for (int i = 0; i < body.numJoints(); ++i) {
            vlm::Link* j = body.joint(i);
            const int id = mj_name2id(m, mjOBJ_JOINT, j->jointName.c_str());
            ASSERT_GE(id, 0) << "joint " << j->jointName;
            j->jointValue = d->qpos[m->jnt_qposadr[id]];
        }
        body.calcForwardKinematics();

        for (const vlm::MjcfBody& b : model.bodies) {
            SCOPED_TRACE("body " + b.name + ", sample " + std::to_string(sample));
            const int id = mj_name2id(m, mjOBJ_BODY, b.name.c_str());
            ASSERT_GT(id, 0);
            const vlm::Link& link = *body.link(b.linkIndex);
            vlm::Affine3 linkPose = vlm::Affine3::Identity();
            linkPose.translation() = link.position;
            linkPose.linear() = link.attitude;
            const vlm::Affine3 pose = linkPose * b.bodyInLink;
            const vlm::Affine3 expected = mujocoPose(m, d, id);
            EXPECT_TRUE(isApprox(pose.translation(), expected.translation(), tolerance));
            EXPECT_TRUE(isApprox(pose.linear(), expected.linear(), tolerance));
            EXPECT_NEAR(link.mass, m->body_mass[id], tolerance);
            const vlm::Vector3 cm = link.position + link.attitude * link.localCm;
            EXPECT_TRUE(isApprox(cm, vlm::Vector3(d->xipos[3 * id], d->xipos[3 * id + 1], d->xipos[3 * id + 2]),
                                 tolerance));
            vlm::Matrix3 R;
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) R(r, c) = d->ximat[9 * id + 3 * r + c];
            }
            const vlm::Vector3 principal(m->body_inertia[3 * id], m->body_inertia[3 * id + 1], m->body_inertia[3 * id + 2]);
            const vlm::Matrix3 inertia = link.attitude * link.inertia * link.attitude.transpose();
            EXPECT_TRUE(isApprox(inertia, vlm::Matrix3(R * principal.asDiagonal() * R.transpose()), tolerance));
        }
        EXPECT_NEAR(body.totalMass(), m->body_subtreemass[root], tolerance);
        EXPECT_TRUE(isApprox(body.calcCM(),
                             vlm::Vector3(d->subtree_com[3 * root], d->subtree_com[3 * root + 1], d->subtree_com[3 * root + 2]),
                             tolerance));
    }
}

// Frames of every kind, hinges and slides with anchors and reference values, several joints
// in one body, ranges in the compiler's angle unit, inertials of every form. The compiler's
// attributes vary by case.
std::string framesModel(const std::string& compiler)
{
    return R"(<mujoco model="frames">
  <compiler )" + compiler + R"( autolimits="true"/>
  <worldbody>
    <geom name="floor" type="plane" size="5 5 0.1"/>
    <body name="base" pos="0.1 -0.2 1.0" euler="10 20 30">
      <freejoint name="root"/>
      <inertial pos="0.01 0.02 -0.03" mass="3" diaginertia="0.03 0.04 0.05" euler="5 -10 15"/>
      <body name="a" pos="0.2 0 -0.1" quat="0.9 0.1 -0.2 0.3">
        <joint name="ja" type="hinge" axis="0.3 1 0.2" pos="0.05 0.01 -0.02" range="-1.2 1.4" ref="0.2"/>
        <inertial pos="0 0 -0.1" mass="1.5" fullinertia="0.02 0.03 0.015 0.001 -0.002 0.0005"/>
        <body name="b" pos="0 0 -0.3" axisangle="1 1 0 0.6">
          <joint name="jb1" type="slide" axis="0 0.2 1" pos="0.01 0 0" range="-0.1 0.2" ref="0.03"/>
          <joint name="jb2" type="hinge" axis="1 0 0" pos="0 0.02 -0.05" ref="-0.3"/>
          <joint name="jb3" type="hinge" axis="0 1 0" pos="0.03 0 0.01" range="-0.5 0.5"/>
          <inertial pos="0.02 0 -0.1" mass="0.8" diaginertia="0.004 0.005 0.006" quat="1 0 0.3 0"/>
          <body name="c" pos="0 0.1 -0.2" xyaxes="0 1 0 -1 0.2 0">
            <joint name="jc" axis="0 0 1" limited="false" range="-1 1"/>
            <inertial pos="0.01 0 0" mass="0.3" diaginertia="0.001 0.0012 0.0014" axisangle="0 0 1 0.4"/>
            <body name="d" pos="0.05 0 0" zaxis="0.2 -0.3 1">
              <inertial pos="0 0.01 0.02" mass="0.2" diaginertia="0.0005 0.0006 0.0007" zaxis="1 0 0"/>
            </body>
            <body name="e" pos="0 0 -0.05" zaxis="0 0 -1">
              <joint name="je" type="slide" axis="1 0 0" pos="0.1 0.1 0.1"/>
              <inertial pos="0 0 0" mass="0.1" diaginertia="0.0002 0.0002 0.0002" xyaxes="1 1 0 0 0 1"/>
            </body>
          </body>
        </body>
      </body>
      <body name="f" pos="0 0.3 0" euler="1.5 0 0">
        <joint name="jf" axis="0 1 0" pos="0 0 0.02"/>
        <inertial pos="0 0 -0.05" mass="0.6" diaginertia="0.002 0.003 0.004"/>
      </body>
    </body>
  </worldbody>
</mujoco>
)";
}

class MjcfFrames : public MjcfVsMujoco, public ::testing::WithParamInterface<const char*> {};

TEST_P(MjcfFrames, BodiesAgreeWithMujoco)
{
    const fs::path p = write("frames.xml", framesModel(GetParam()));
    expectAgreement(p, p, 11);
}

INSTANTIATE_TEST_SUITE_P(Compilers, MjcfFrames,
                         ::testing::Values(R"(angle="radian")", R"(angle="radian" eulerseq="zyx")",
                                           R"(angle="radian" eulerseq="XYZ")", R"(angle="radian" eulerseq="zXy")",
                                           R"(angle="degree" eulerseq="ZyX")", R"(eulerseq="xyz")"));

// Default classes nested three deep, childclass on a body and its descendants, a class named
// on the element over the childclass, and geoms that take their type, size and density from
// them.
TEST_F(MjcfVsMujoco, DefaultClassesAgreeWithMujoco)
{
    const fs::path p = write("defaults.xml", R"(<mujoco model="defaults">
  <compiler angle="radian" autolimits="true"/>
  <default>
    <joint axis="0 1 0" range="-0.8 0.8"/>
    <geom type="box" size="0.05 0.04 0.03" density="800"/>
    <default class="leg">
      <joint axis="1 0 0" pos="0 0 0.02"/>
      <geom type="capsule" size="0.03 0.1" euler="0.1 0.2 0"/>
      <default class="foot">
        <geom type="box" size="0.1 0.05 0.02" mass="0.7"/>
        <joint range="-0.3 0.3" pos="0.01 0 0.05"/>
      </default>
    </default>
    <default class="visual">
      <geom type="sphere" size="0.06" contype="0" conaffinity="0" group="2"/>
    </default>
  </default>
  <worldbody>
    <body name="pelvis" childclass="leg" pos="0 0 1">
      <freejoint/>
      <geom/>
      <geom class="main" pos="0 0 0.2"/>
      <body name="thigh" pos="0 0.1 -0.1">
        <joint name="hip"/>
        <geom fromto="0 0 0 0.02 0 -0.3" size="0.04"/>
        <body name="foot" childclass="foot" pos="0 0 -0.35">
          <joint name="ankle"/>
          <geom/>
          <geom class="visual" pos="0.05 0 0"/>
          <body name="toe" pos="0.12 0 0">
            <joint name="toe" class="leg" axis="0 1 0"/>
            <geom size="0.02 0.03 0.01"/>
          </body>
        </body>
      </body>
      <body name="arm" pos="0 -0.2 0.2">
        <joint name="shoulder" class="main"/>
        <geom class="main" euler="0.3 0 0"/>
      </body>
    </body>
  </worldbody>
</mujoco>
)");
    expectAgreement(p, p, 12);
}

// Inertia from geoms of every kind, placed and turned, with fromto, mass against density, a
// geom of no mass, a group the compiler leaves out, and bodies with several geoms.
TEST_F(MjcfVsMujoco, InertiaFromGeomsAgreesWithMujoco)
{
    const fs::path p = write("geoms.xml", R"(<mujoco model="geoms">
  <compiler angle="degree" autolimits="true" inertiagrouprange="0 3"/>
  <worldbody>
    <body name="base" pos="0 0 1">
      <freejoint/>
      <geom type="sphere" size="0.1" density="500"/>
      <body name="box" pos="0.2 0 0">
        <joint name="j_box" axis="0 1 0"/>
        <geom type="box" size="0.1 0.05 0.02" mass="2" pos="0.01 0.02 0.03" euler="10 20 30"/>
      </body>
      <body name="capsule" pos="0 0.2 0">
        <joint name="j_capsule" axis="1 0 0"/>
        <geom type="capsule" fromto="0 0 0 0.1 0.2 -0.3" size="0.03"/>
      </body>
      <body name="cylinder" pos="0 -0.2 0">
        <joint name="j_cylinder" axis="1 0 0"/>
        <geom type="cylinder" fromto="0.1 0 0 0 0 -0.3" size="0.04" mass="1.2"/>
      </body>
      <body name="ellipsoid" pos="-0.2 0 0">
        <joint name="j_ellipsoid" axis="0 0 1" type="slide" range="-0.1 0.1"/>
        <geom type="ellipsoid" size="0.05 0.08 0.12" quat="0.7 0.1 0.7 0.1"/>
      </body>
      <body name="box_fromto" pos="-0.2 0.2 0">
        <joint name="j_box_fromto" axis="0 1 0"/>
        <geom type="box" fromto="0 0 0 0 0.1 -0.2" size="0.02"/>
        <geom type="ellipsoid" fromto="0.1 0 0 0.1 -0.1 -0.2" size="0.045"/>
      </body>
      <body name="many" pos="0.2 0.2 0">
        <joint name="j_many" axis="1 1 0"/>
        <geom type="box" size="0.03 0.03 0.03" pos="0.1 0 0"/>
        <geom type="sphere" size="0.04" pos="-0.1 0.02 0" mass="0.5"/>
        <geom type="cylinder" size="0.02 0.05" pos="0 0.1 0" axisangle="1 0 0 60"/>
        <geom type="capsule" size="0.02 0.05" pos="0 0 0.1" mass="0"/>
        <geom type="box" size="1 1 1" group="4"/>
      </body>
      <body name="explicit" pos="0.2 -0.2 0">
        <joint name="j_explicit" axis="0 0 1"/>
        <inertial pos="0 0 -0.1" mass="0.9" diaginertia="0.01 0.02 0.025"/>
        <geom type="box" size="0.1 0.1 0.1"/>
      </body>
    </body>
  </worldbody>
</mujoco>
)");
    expectAgreement(p, p, 13);
}

// The compiler's inertiafromgeom="true" over explicit inertials, its lower bounds of mass and
// inertia, its balancing of moments that break the triangle inequality, and its total mass.
TEST_F(MjcfVsMujoco, CompilerMassSettingsAgreeWithMujoco)
{
    const fs::path p = write("mass.xml", R"(<mujoco model="mass">
  <compiler angle="radian" autolimits="true" inertiafromgeom="true" boundmass="0.3"
            boundinertia="0.002" balanceinertia="true" settotalmass="25"/>
  <worldbody>
    <body name="base" pos="0 0 1">
      <freejoint/>
      <inertial pos="0 0 0" mass="100" diaginertia="1 1 1"/>
      <geom type="box" size="0.1 0.1 0.05"/>
      <body name="light" pos="0.2 0 0">
        <joint name="j_light" axis="0 1 0"/>
        <geom type="sphere" size="0.01"/>
      </body>
      <body name="rod" pos="0 0.2 0">
        <joint name="j_rod" axis="1 0 0"/>
        <geom type="cylinder" size="0.005 0.3" mass="1"/>
      </body>
    </body>
    <body name="prop" pos="2 0 0">
      <geom type="box" size="0.1 0.1 0.1"/>
    </body>
  </worldbody>
</mujoco>
)");
    expectAgreement(p, p, 14);
}

TEST_F(MjcfVsMujoco, UnbalancedInertialIsBalancedAsMujocoDoes)
{
    const fs::path p = write("balance.xml", R"(<mujoco>
  <compiler angle="radian" autolimits="true" balanceinertia="true"/>
  <worldbody>
    <body name="base" pos="0 0 1">
      <freejoint/>
      <inertial pos="0 0 0" mass="2" diaginertia="0.01 0.01 0.05" euler="0.3 0.2 0.1"/>
      <body name="b" pos="0.2 0 0">
        <joint name="j" axis="0 1 0"/>
        <inertial pos="0.1 0 0" mass="1" diaginertia="0.001 0.002 0.003"/>
      </body>
    </body>
  </worldbody>
</mujoco>
)");
    expectAgreement(p, p, 15);
}

// A robot fastened to the world: by a hinge (the world becomes its root link), or welded
// with joints further down; bodies of the world beside the robot are left out.
TEST_F(MjcfVsMujoco, FixedRobotsAndOtherBodiesAgreeWithMujoco)
{
    const char* hanging = R"(<mujoco>
  <compiler angle="radian" autolimits="true"/>
  <worldbody>
    <body name="box" pos="1 1 0.1"><freejoint/><geom type="box" size="0.1 0.1 0.1"/></body>
    <body name="arm" pos="0 0 1" euler="0.1 0.2 0.3">
      <joint name="shoulder" axis="0 1 0" pos="0 0 0.05" range="-1 1"/>
      <geom type="capsule" fromto="0 0 0 0 0 -0.4" size="0.03"/>
      <body name="forearm" pos="0 0 -0.4">
        <joint name="elbow" axis="0 1 0" range="0 2"/>
        <joint name="wrist" type="slide" axis="0 0 1" pos="0.01 0 0" range="-0.05 0.05"/>
        <geom type="capsule" fromto="0 0 0 0 0 -0.3" size="0.025"/>
      </body>
    </body>
    <body name="table" pos="0 2 0.4"><geom type="box" size="0.5 0.5 0.02"/></body>
  </worldbody>
</mujoco>
)";
    const fs::path a = write("hanging.xml", hanging);
    expectAgreement(a, a, 16);
    vlm::MjcfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadMjcf(a.string(), model, &error)) << error;
    EXPECT_EQ(model.model.body->rootLink()->name, "world");
    ASSERT_EQ(model.model.notes.size(), 1u);
    EXPECT_NE(model.model.notes[0].find("\"box\", \"table\""), std::string::npos) << model.model.notes[0];

    const fs::path b = write("welded.xml", R"(<mujoco>
  <compiler angle="radian" autolimits="true"/>
  <worldbody>
    <body name="stand" pos="0.3 0 0.5" quat="0 0 0 1">
      <geom type="cylinder" size="0.05 0.5"/>
      <body name="link" pos="0 0 0.5">
        <joint name="turn" axis="0 0 1"/>
        <geom type="box" size="0.2 0.02 0.02" pos="0.2 0 0"/>
      </body>
    </body>
  </worldbody>
</mujoco>
)");
    expectAgreement(b, b, 17);
}

// Files included from the model's folder and from a sub-folder, defaults and bodies alike.
TEST_F(MjcfVsMujoco, IncludedFilesAgreeWithMujoco)
{
    write("parts/defaults.xml", R"(<mujoco>
  <default><joint axis="0 1 0" range="-1 1"/><geom type="box" size="0.05 0.05 0.1"/></default>
</mujoco>
)");
    write("parts/leg.xml", R"(<mujoco>
  <body name="thigh" pos="0 0 -0.1">
    <joint name="hip"/>
    <geom pos="0 0 -0.1"/>
    <include file="parts/foot.xml"/>
  </body>
</mujoco>
)");
    write("parts/foot.xml", R"(<mujoco>
  <body name="foot" pos="0 0 -0.3"><joint name="ankle" axis="1 0 0"/><geom size="0.1 0.05 0.02"/></body>
</mujoco>
)");
    const fs::path p = write("robot.xml", R"(<mujoco>
  <compiler angle="radian" autolimits="true"/>
  <include file="parts/defaults.xml"/>
  <worldbody>
    <body name="pelvis" pos="0 0 1">
      <freejoint/>
      <geom/>
      <include file="parts/leg.xml"/>
    </body>
  </worldbody>
</mujoco>
)");
    expectAgreement(p, p, 18);
}

// <frame> (MuJoCo 3) places what it holds: compared with MuJoCo loading the same model with
// the frames composed by hand.
TEST_F(MjcfVsMujoco, FramesAgreeWithTheModelWrittenWithout)
{
    const fs::path ours = write("framed.xml", R"(<mujoco>
  <compiler angle="radian" autolimits="true"/>
  <default><default class="x"><joint axis="1 0 0"/></default></default>
  <worldbody>
    <frame pos="0 0 1" euler="0 0 1.5707963267948966">
      <body name="base">
        <freejoint/>
        <geom type="box" size="0.1 0.1 0.1"/>
        <frame pos="0.2 0 0" quat="0 0 1 0" childclass="x">
          <body name="link">
            <frame pos="0 0.1 0" euler="0 0 0.5">
              <joint name="j" pos="0.05 0 0"/>
              <geom type="sphere" size="0.05" pos="0 0.1 0"/>
            </frame>
            <geom type="box" size="0.1 0.02 0.02" pos="0.1 0 0"/>
          </body>
        </frame>
      </body>
    </frame>
  </worldbody>
</mujoco>
)");
    // cos 0.5 = 0.8775825618903728, sin 0.5 = 0.479425538604203
    const fs::path theirs = write("flat.xml", R"(<mujoco>
  <compiler angle="radian" autolimits="true"/>
  <worldbody>
    <body name="base" pos="0 0 1" euler="0 0 1.5707963267948966">
      <freejoint/>
      <geom type="box" size="0.1 0.1 0.1"/>
      <body name="link" pos="0.2 0 0" quat="0 0 1 0">
        <joint name="j" pos="0.04387912809451864 0.12397127693021015 0"
               axis="0.8775825618903728 0.479425538604203 0"/>
        <geom type="sphere" size="0.05" pos="-0.0479425538604203 0.18775825618903728 0" euler="0 0 0.5"/>
        <geom type="box" size="0.1 0.02 0.02" pos="0.1 0 0"/>
      </body>
    </body>
  </worldbody>
</mujoco>
)");
    expectAgreement(ours, theirs, 19);
}

// Mass from a mesh's volume: a box off its origin and a tetrahedron, placed, turned, scaled,
// mirrored and moved by refpos and refquat, with density and with a mass given. MuJoCo 2.2.2 measures meshes by their
// volume only with exactmeshinertia (its default was another formula, which MuJoCo 3
// dropped), and in single precision: 5e-7 kg off on a block of 50 kg. Here 1e-6 of the
// values' size; MjcfLoader_test checks the same meshes against their solids' formulas to
// 1e-12.
TEST_F(MjcfVsMujoco, MassFromMeshVolumeAgreesWithMujoco)
{
    vlm::test::writeStl(dir / "meshes/block.stl", vlm::test::boxTriangles({0.5f, -0.25f, 0.0f}, {1.5f, 0.25f, 0.125f}));
    const std::array<float, 3> o{0, 0, 0}, x{0.5f, 0, 0}, y{0, 0.25f, 0}, z{0, 0, 1};
    vlm::test::writeStl(dir / "meshes/tetra.stl", {{o, y, x}, {o, x, z}, {o, z, y}, {x, y, z}});
    const fs::path p = write("meshes.xml", R"(<mujoco model="meshes">
  <compiler angle="radian" autolimits="true" meshdir="meshes" exactmeshinertia="true"/>
  <asset>
    <mesh file="block.stl"/>
    <mesh name="big_tetra" file="tetra.stl" scale="2 2 2"/>
    <mesh name="mirrored" file="tetra.stl" scale="-1 1 1"/>
    <mesh name="moved" file="block.stl" refpos="0.25 0 0" refquat="0.7071067811865476 0 0 0.7071067811865476"/>
  </asset>
  <worldbody>
    <body name="base" pos="0 0 1">
      <freejoint/>
      <geom type="mesh" mesh="block" pos="0.1 0.2 0.3" euler="0.3 0.2 0.1" density="800"/>
      <body name="tip" pos="0.5 0 0">
        <joint name="j" axis="0 1 0"/>
        <geom type="mesh" mesh="big_tetra" mass="2"/>
        <geom type="box" size="0.1 0.1 0.1" pos="0 0 -0.3"/>
      </body>
      <body name="mirror" pos="-0.5 0 0">
        <joint name="k" axis="1 0 0"/>
        <geom type="mesh" mesh="mirrored" quat="0.5 0.5 0.5 0.5"/>
      </body>
      <body name="moved" pos="0 0.5 0">
        <joint name="l" axis="0 0 1"/>
        <geom type="mesh" mesh="moved" pos="0 0 0.1"/>
      </body>
    </body>
  </worldbody>
</mujoco>
)");
    expectAgreement(p, p, 21, 6, 1e-6 * 50.0);
}

// The shared humanoid as published, read by us; MuJoCo 2.2.2 gets it without the <sensor>
// section it refuses, its mesh folder spelled out (the copy lies elsewhere).
TEST_F(MjcfVsMujoco, SharedH1AgreesWithMujoco)
{
    if (!fs::exists(h1Path)) GTEST_SKIP() << h1Path << " is absent";
    std::ifstream in(h1Path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text = std::regex_replace(text, std::regex("<sensor>[^]*</sensor>"), "");
    const std::string assets = (fs::path(h1Path).parent_path() / "assets").string();
    text = std::regex_replace(text, std::regex("meshdir=\"assets\""), "meshdir=\"" + assets + "\"");
    ASSERT_NE(text.find(assets), std::string::npos);
    const fs::path theirs = write("h1.xml", text);
    expectAgreement(h1Path, theirs, 20, 10);
}

}  // namespace
