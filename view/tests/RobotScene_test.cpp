// The one rule for which shapes draw each link: visuals, else collision shapes, else the box of
// the link's inertia, else bars to its children, else nothing; and the one line that says
// which links fell back.
#include <gtest/gtest.h>
#include <cmath>
#include <Eigen/Geometry>
#include "host/io/UrdfLoader.h"
#include "host/io/VisualGeometry.h"
#include "view/RobotScene.h"

namespace vlm::view {
namespace {

// A chain of five links, each of a different rung: a visual box, a collision sphere only, a
// mesh visual whose file is absent (with a collision cylinder), a link with only its inertia
// (off the diagonal, so that the box must turn), a massless link with two children, and frames
// with nothing (one with a placeholder mass far below the robot's, as sole frames carry).
const char* kUrdf = R"(<robot name="rungs">
  <link name="visual"><visual><geometry><box size="0.1 0.2 0.3"/></geometry></visual>
    <collision><geometry><sphere radius="0.5"/></geometry></collision></link>
  <link name="collision"><collision><geometry><sphere radius="0.05"/></geometry></collision></link>
  <link name="lost mesh"><visual><geometry><mesh filename="absent.stl"/></geometry></visual>
    <collision><origin xyz="0 0 0.1"/><geometry><cylinder radius="0.02" length="0.2"/></geometry></collision></link>
  <link name="inertia"><inertial><origin xyz="0.01 0.02 0.03"/><mass value="2"/>
    <inertia ixx="0.02" ixy="0.004" ixz="0.001" iyy="0.03" iyz="-0.002" izz="0.015"/></inertial></link>
  <link name="hub"/>
  <link name="tip a"><inertial><mass value="0.001"/><inertia ixx="1e-4" iyy="1e-4" izz="1e-4" ixy="0" ixz="0" iyz="0"/></inertial></link>
  <link name="tip b"/>
  <joint name="j1" type="revolute"><parent link="visual"/><child link="collision"/><origin xyz="0 0 0.3"/>
    <axis xyz="0 1 0"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint>
  <joint name="j2" type="fixed"><parent link="collision"/><child link="lost mesh"/><origin xyz="0 0 0.2"/></joint>
  <joint name="j3" type="fixed"><parent link="lost mesh"/><child link="inertia"/><origin xyz="0 0 0.2"/></joint>
  <joint name="j4" type="fixed"><parent link="inertia"/><child link="hub"/><origin xyz="0 0 0.2"/></joint>
  <joint name="j5" type="fixed"><parent link="hub"/><child link="tip a"/><origin xyz="0.1 0 0"/></joint>
  <joint name="j6" type="fixed"><parent link="hub"/><child link="tip b"/><origin xyz="0 -0.2 0.1"/></joint>
</robot>
)";

struct Loaded {
    UrdfModel model;
    VisualGeometry geometry;
};

Loaded load(const std::string& urdf)
{
    Loaded l;
    std::string error;
    EXPECT_TRUE(loadUrdfFromString(urdf, "rungs.urdf", l.model, &error)) << error;
    EXPECT_TRUE(loadVisualGeometryFromString(urdf, "rungs.urdf", "/nonexistent-folder", *l.model.body, l.geometry,
                                             {}, &error))
        << error;
    return l;
}

const SceneLink& linkOf(const RobotScene& scene, const Body& body, const std::string& name)
{
    return scene.links.at(static_cast<std::size_t>(body.link(name)->index));
}

TEST(RobotScene, EachLinkTakesTheFirstRungOfTheRuleThatDrawsIt)
{
    const Loaded l = load(kUrdf);
    const Body& body = *l.model.body;
    const RobotScene scene = robotScene(body, l.geometry);
    ASSERT_EQ(scene.links.size(), static_cast<std::size_t>(body.numLinks()));
    const struct {
        const char* link;
        ShapeSource source;
        std::size_t shapes;
        ShapeType type;
    } cases[] = {
        {"visual", ShapeSource::Visual, 1, ShapeType::Box},       // its collision sphere unused
        {"collision", ShapeSource::Collision, 1, ShapeType::Sphere},
        {"lost mesh", ShapeSource::Collision, 1, ShapeType::Cylinder},
        {"inertia", ShapeSource::Inertia, 1, ShapeType::Box},
        {"hub", ShapeSource::Segment, 2, ShapeType::Cylinder},
        {"tip a", ShapeSource::None, 0, ShapeType::Box}, // a placeholder mass: a frame
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const SceneLink& link = linkOf(scene, body, c.link);
        EXPECT_EQ(link.source, c.source);
        ASSERT_EQ(link.shapes.size(), c.shapes);
        for (const VisualShape& s : link.shapes) {
            EXPECT_EQ(s.type, c.type);
            EXPECT_EQ(s.linkIndex, body.link(c.link)->index);
        }
    }
    // The lost mesh's link draws its collision cylinder where the file puts it.
    EXPECT_NEAR(linkOf(scene, body, "lost mesh").shapes[0].origin.translation().z(), 0.1, 1e-12);
}

TEST(RobotScene, TheInertiaBoxHasTheLinksMassPropertiesAndEachBarEndsAtItsChildsJoint)
{
    const Loaded l = load(kUrdf);
    const Body& body = *l.model.body;
    const RobotScene scene = robotScene(body, l.geometry);

    // The box's own inertia, computed here from its edges and turned into link coordinates,
    // against the file's tensor (exact up to the eigen solver's rounding: 1e-12 kg·m²).
    const Link& massive = *body.link("inertia");
    const VisualShape& box = linkOf(scene, body, "inertia").shapes.at(0);
    const Vector3 e = box.size;
    const double m = massive.mass;
    const Matrix3 own = (m / 12.0 * Vector3(e.y() * e.y() + e.z() * e.z(), e.x() * e.x() + e.z() * e.z(),
                                            e.x() * e.x() + e.y() * e.y()))
                            .asDiagonal();
    const Matrix3 R = box.origin.linear();
    EXPECT_LT((R * own * R.transpose() - massive.inertia).norm(), 1e-12);
    EXPECT_NEAR(R.determinant(), 1.0, 1e-12);
    EXPECT_LT((box.origin.translation() - Vector3(0.01, 0.02, 0.03)).norm(), 1e-12);

    // Each bar runs from the hub's origin to a child's joint: its far end (the cylinder's +z
    // end) lands on the child's offset.
    const SceneLink& hub = linkOf(scene, body, "hub");
    for (const char* tip : {"tip a", "tip b"}) {
        const Vector3 joint = body.link(tip)->offsetTranslation;
        bool found = false;
        for (const VisualShape& bar : hub.shapes) {
            const Vector3 end = bar.origin * Vector3(0, 0, 0.5 * bar.size.z());
            const Vector3 start = bar.origin * Vector3(0, 0, -0.5 * bar.size.z());
            found = found || ((end - joint).norm() < 1e-12 && start.norm() < 1e-12);
        }
        EXPECT_TRUE(found) << tip;
    }
}

TEST(RobotScene, ABodyBuiltByHandIsDrawnByTheSameRule)
{
    // No robot file at all: a body made in code, with one visual given by hand (what any
    // reader fills), a heavy link and a massless joint between them.
    BodyBuilder b("by hand");
    b.addLink("base", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 1.0, Vector3::Zero(),
              Vector3(0.01, 0.01, 0.01).asDiagonal());
    b.addLink("knee", "base", JointType::Revolute, Vector3::UnitY(), Vector3(0, 0, -0.3), 0.0);
    b.addLink("shin", "knee", JointType::Revolute, Vector3::UnitY(), Vector3(0, 0, -0.3), 3.0,
              Vector3(0, 0, -0.15), Vector3(0.02, 0.02, 0.002).asDiagonal());
    std::string error;
    const BodyPtr body = b.build(&error);
    ASSERT_TRUE(body) << error;
    VisualGeometry geometry;
    VisualShape ball;
    ball.linkIndex = body->link("base")->index;
    ball.type = ShapeType::Sphere;
    ball.size = Vector3(0.1, 0.1, 0.1);
    geometry.shapes.push_back(ball);
    const RobotScene scene = robotScene(*body, geometry);
    EXPECT_EQ(linkOf(scene, *body, "base").source, ShapeSource::Visual);
    EXPECT_EQ(linkOf(scene, *body, "knee").source, ShapeSource::Segment);
    EXPECT_EQ(linkOf(scene, *body, "shin").source, ShapeSource::Inertia);
    // A rod-like inertia (one moment equal to the sum of the others) keeps a visible edge.
    const Vector3 size = linkOf(scene, *body, "shin").shapes.at(0).size;
    EXPECT_GE(size.minCoeff(), kMinInertiaEdge);
}

TEST(RobotScene, TheCallerDecidesWhichMeshesDrawAndOneLineNamesTheLinksThatFellBack)
{
    const Loaded l = load(kUrdf);
    // A caller that can draw the absent mesh (the report had its bytes from elsewhere): that
    // link shows its visual.
    const RobotScene drawn = robotScene(*l.model.body, l.geometry, [](const VisualShape&) { return true; });
    EXPECT_EQ(linkOf(drawn, *l.model.body, "lost mesh").source, ShapeSource::Visual);

    const RobotScene scene = robotScene(*l.model.body, l.geometry);
    EXPECT_EQ(scene.fallbackLine(),
              "drawn without visuals: 2 links from their collision shapes (collision, lost mesh); 1 link as "
              "the box of its inertia (inertia); 1 link as bars to its children (hub)");

    // Every link visual: nothing to say. Many links: a few names, then how many more.
    BodyBuilder chain("chain");
    chain.addLink("l0", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 0.0);
    for (int k = 1; k <= 8; ++k) {
        chain.addLink("l" + std::to_string(k), "l" + std::to_string(k - 1), JointType::Revolute, Vector3::UnitY(),
                      Vector3(0, 0, 0.1), 0.0);
    }
    const BodyPtr body = chain.build();
    ASSERT_TRUE(body);
    EXPECT_EQ(robotScene(*body, VisualGeometry{}).fallbackLine(),
              "drawn without visuals: 8 links as bars to their children (l0, l1, l2, l3, l4, l5, 2 more)");
    RobotScene allVisual;
    allVisual.links.resize(2);
    allVisual.links[0].source = ShapeSource::Visual;
    EXPECT_EQ(allVisual.fallbackLine(), "");
}

}  // namespace
}  // namespace vlm::view
