// The robot view rendered for real (Mesa's software OpenGL on an X display): the robot in its
// colours where its links are, a picture that changes as the walk goes on, a missing mesh
// replaced by the link's collision shape and reported, and no mesh read from outside the
// model's folder or that is none.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <boost/make_shared.hpp>
#include <regex>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>
#include "tests/support/HostileMeshes.h"
#include "tests/support/QtTestEnvironment.h"
#include "host/io/UrdfLoader.h"
#include "host/io/VisualGeometry.h"
#include "host/poseseq/KeyPoseProvider.h"
#include "view3d/MeshLibrary.h"
#include "view/ViewOptions.h"
#include "view3d/RobotView.h"

using namespace vlm;
using vlm::view3d::RobotView;

namespace {

const std::string kRobot = std::string(VLM_DATA_DIR) + "/humanoid.urdf";
const std::string kWalk = std::string(VLM_DATA_DIR) + "/motions/walk.yaml";

// The walk as its key poses give it (no balancing), 100 frames/s, and the desired ZMP.
struct Walk {
    boost::shared_ptr<BodyMotion> motion = boost::make_shared<BodyMotion>();
    std::vector<Vector3> desiredZmp;
};

Walk walkMotion(const BodyPtr& body, const std::vector<Sole>& soles, const std::string& path = kWalk)
{
    Walk walk;
    std::string error;
    std::unique_ptr<KeyPoseProvider> provider = loadKeyPoseProvider(path, body, soles, &error);
    EXPECT_TRUE(provider) << error;
    if (!provider) return walk;
    const int n = static_cast<int>(std::floor(provider->endTime() * 100.0)) + 1;
    walk.motion->setDimension(n, body->numJoints(), 1);
    for (int f = 0; f < n; ++f) {
        provider->seek(f / 100.0);
        for (int j = 0; j < body->numJoints(); ++j) {
            walk.motion->jointValueSeq().at(f, j) = provider->jointValues()[j];
        }
        Affine3& T = walk.motion->linkPositionSeq().at(f, 0);
        T.setIdentity();
        T.linear() = provider->waistAttitude();
        T.translation() = provider->waistPosition();
        walk.desiredZmp.push_back(provider->zmp().value_or(Vector3::Zero()));
    }
    return walk;
}

// How many pixels of `image` within `radius` of `at` are near `color` (each channel within
// `tolerance`, for the shading of a lit surface).
int pixelsNear(const QImage& image, QPointF at, int radius, const std::function<bool(QColor)>& test)
{
    int count = 0;
    for (int y = int(at.y()) - radius; y <= int(at.y()) + radius; ++y) {
        for (int x = int(at.x()) - radius; x <= int(at.x()) + radius; ++x) {
            if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) continue;
            count += test(image.pixelColor(x, y));
        }
    }
    return count;
}

// The sample's colours under the scene's lights: the chest and waist blue, the feet orange.
bool isBlue(QColor c) { return c.blue() > c.red() + 50 && c.blue() > c.green() + 20; }
bool isOrange(QColor c) { return c.red() > c.blue() + 80 && c.red() > c.green() + 20; }

class RobotViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(loadUrdf(kRobot, model, &error)) << error;
        ASSERT_TRUE(loadVisualGeometry(kRobot, *model.body, visuals, {}, &error)) << error;
        view = std::make_unique<RobotView>();
        view->resize(800, 600);
        view->show();
        // The window is made again for OpenGL once the scene is in it: wait for that one.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return view->windowHandle() && view->windowHandle()->isExposed();
        }, 5000));
    }
    // The view as drawn now; saved under $VLM_VIEW3D_TEST_IMAGES when set, to look at.
    QImage render()
    {
        QApplication::processEvents();
        QImage image = view->grabView();
        const QString dir = qEnvironmentVariable("VLM_VIEW3D_TEST_IMAGES");
        if (!dir.isEmpty()) {
            image.save(QStringLiteral("%1/%2-%3.png").arg(dir,
                QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()))
                .arg(++imagesSaved));
        }
        return image;
    }
    int imagesSaved = 0;

    UrdfModel model;
    VisualGeometry visuals;
    std::unique_ptr<RobotView> view;
};

TEST_F(RobotViewTest, ShowsTheRobotInItsColoursWhereItsLinksAre)
{
    view->setRobot(model.body, visuals);
    Walk walk = walkMotion(model.body, model.soles());
    view->setMotions(walk.motion, nullptr, {});
    view->setTime(0.0);
    view->setCameraPreset(RobotView::CameraPreset::Front);
    const QImage image = render();
    ASSERT_FALSE(image.isNull());
    // The world points are taken from the posed body, so the test does not repeat the view's
    // placement: chest centre 0.18 m above its origin, sole centre of each foot.
    poseBody(*model.body, *walk.motion, 0);  // NOLINT: the view poses the same body
    const Link* chest = model.body->link("chest");
    const Vector3 chestCentre = chest->position + chest->attitude * Vector3(0, 0, 0.18);
    const QPointF c = view->viewPosition(chestCentre);
    EXPECT_GT(pixelsNear(image, c, 6, isBlue), 100) << "chest at " << c.x() << ", " << c.y();
    for (const char* foot : {"l_foot", "r_foot"}) {
        const Link* link = model.body->link(foot);
        const QPointF p = view->viewPosition(link->position + link->attitude * Vector3(0.1, 0, -0.055));
        EXPECT_GT(pixelsNear(image, p, 3, isOrange), 10) << foot << " at " << p.x() << ", " << p.y();
    }
    // Beside the robot: the floor or the sky, neither blue nor orange.
    const QPointF aside = view->viewPosition(chestCentre + Vector3(0, 1.0, 0));
    EXPECT_EQ(pixelsNear(image, aside, 6, isBlue), 0);
    EXPECT_TRUE(view->missingMeshes().isEmpty());
}

TEST_F(RobotViewTest, PictureChangesAsTheWalkGoesOnAndTheGhostAppears)
{
    view->setRobot(model.body, visuals);
    Walk walk = walkMotion(model.body, model.soles());
    Walk shifted = walk;  // a stand-in for the unbalanced motion: the walk 5 cm to the side
    shifted.motion = boost::make_shared<BodyMotion>(*walk.motion);
    for (int f = 0; f < shifted.motion->numFrames(); ++f) {
        shifted.motion->linkPositionSeq().at(f, 0).translation().y() += 0.05;
    }
    view3d::GroundOverlays overlays;
    overlays.desiredZmp = walk.desiredZmp;
    view->setMotions(walk.motion, shifted.motion, overlays);
    view->setCameraPreset(RobotView::CameraPreset::Side);
    view->setTime(0.5);
    const QImage standing = render();
    view->setTime(1.5); // the left foot at the top of its first swing
    const QImage midStep = render();
    ASSERT_EQ(standing.size(), midStep.size());
    int changed = 0;
    for (int y = 0; y < standing.height(); ++y) {
        for (int x = 0; x < standing.width(); ++x) changed += standing.pixel(x, y) != midStep.pixel(x, y);
    }
    // A leg swung forward and the waist moved: thousands of pixels at 800 × 600.
    EXPECT_GT(changed, 1000);
    view->setShowMode(RobotView::Show::Both);
    const QImage withGhost = render();
    int ghostPixels = 0;
    for (int y = 0; y < withGhost.height(); ++y) {
        for (int x = 0; x < withGhost.width(); ++x) ghostPixels += withGhost.pixel(x, y) != midStep.pixel(x, y);
    }
    EXPECT_GT(ghostPixels, 500);
    EXPECT_DOUBLE_EQ(view->time(), 1.5);
    EXPECT_EQ(view->frame(), 150);
}

// The ghost plays a simulated motion when one is chosen: in the balanced line's blue for the
// simulated balanced motion, in the unbalanced red for the simulated unbalanced one; none is
// drawn while there is no simulation, and new motions drop the old simulations.
TEST_F(RobotViewTest, TheGhostPlaysASimulatedMotionInItsColour)
{
    view->setRobot(model.body, visuals);
    Walk walk = walkMotion(model.body, model.soles());
    view3d::GroundOverlays overlays;
    overlays.desiredZmp = walk.desiredZmp;
    view->setMotions(walk.motion, walk.motion, overlays);
    view->setCameraPreset(RobotView::CameraPreset::Front);
    view->setTime(0.5);
    EXPECT_EQ(view->ghostMotion(RobotView::Ghost::SimulatedBalanced), nullptr);
    const QImage alone = render();
    // A stand-in for a simulation: the walk 0.45 m to the robot's left, clear of the robot.
    auto aside = boost::make_shared<BodyMotion>(*walk.motion);
    for (int f = 0; f < aside->numFrames(); ++f) aside->linkPositionSeq().at(f, 0).translation().y() += 0.45;
    view->setShowMode(RobotView::Show::Both);
    view->setGhost(RobotView::Ghost::SimulatedBalanced);
    EXPECT_EQ(render(), alone) << "no simulation yet: no ghost";

    view->setSimulatedMotions(aside, aside);
    EXPECT_EQ(view->ghostMotion(RobotView::Ghost::SimulatedBalanced), aside.get());
    const Vector3 chest = aside->linkPositionSeq().at(50, 0).translation() + Vector3(0, 0, 0.25);
    const QImage blue = render();
    const QPointF at = view->viewPosition(chest);
    // The translucent ghost over the light background: tinted, each channel apart by 20 or more.
    auto bluish = [](QColor c) { return c.blue() > c.red() + 20; };
    auto reddish = [](QColor c) { return c.red() > c.blue() + 20; };
    EXPECT_GT(pixelsNear(blue, at, 6, bluish), 100) << at.x() << ", " << at.y();
    view->setGhost(RobotView::Ghost::SimulatedUnbalanced);
    const QImage red = render();
    EXPECT_GT(pixelsNear(red, at, 6, reddish), 100);
    EXPECT_EQ(pixelsNear(red, at, 6, bluish), 0);

    view->setMotions(walk.motion, walk.motion, overlays);
    EXPECT_EQ(view->ghostMotion(RobotView::Ghost::SimulatedUnbalanced), nullptr);
    EXPECT_EQ(view->ghost(), RobotView::Ghost::SimulatedUnbalanced) << "the choice stays";
}

// Pixels of `image` that differ from its top-left corner (the sky) and from `floor` by more
// than the grid's shading: the robot's.
int robotPixels(const QImage& image, const QImage& floor)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor a = image.pixelColor(x, y), b = floor.pixelColor(x, y);
            count += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 40;
        }
    }
    return count;
}

// The sample humanoid stripped of its visuals (its feet keep their collision boxes, every
// other link is drawn as the box of its inertia) covers about as much of the picture as with
// its visuals, and the view says which links fell back.
TEST_F(RobotViewTest, ARobotWithoutVisualsCoversAsMuchOfThePictureAsWithThem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::ifstream in(kRobot);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string stripped = dir.filePath(QStringLiteral("no-visuals.urdf")).toStdString();
    std::ofstream(stripped) << std::regex_replace(text, std::regex("<visual>[\\s\\S]*?</visual>"), "");
    Walk walk = walkMotion(model.body, model.soles());
    auto still = boost::make_shared<BodyMotion>(*walk.motion);
    std::string error;
    int covered[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(view->loadRobot(k == 0 ? kRobot : stripped, {}, &error)) << error;
        view->setMotions(still, nullptr, {});
        view->setTime(0.0);
        view->setCameraPreset(RobotView::CameraPreset::Front);
        const QImage image = render();
        view->setShowMode(RobotView::Show::Unbalanced); // no unbalanced motion: the floor alone
        const QImage floor = render();
        view->setShowMode(RobotView::Show::Balanced);
        covered[k] = robotPixels(image, floor);
    }
    EXPECT_GT(covered[0], 800 * 600 / 50) << "the humanoid with its visuals";
    // Inertia boxes are of the links' size: within a factor two of the visuals.
    EXPECT_GT(covered[1], covered[0] / 2);
    EXPECT_LT(covered[1], covered[0] * 2);
    EXPECT_EQ(view->fallbackLine().rfind("drawn without visuals: 2 links from their collision shapes (l_foot, r_foot); "
                                         "22 links as boxes of their inertia (", 0), 0u)
        << view->fallbackLine();
}

// A picture at the size asked for, and each camera looking from its side: a point on the
// robot's left (+y) is right of one on its right from the front, its front (+x) left of its
// back from its left side, its front lower than its back from the top (the picture's top is
// behind the robot), and from the front left and above, its front left nearer the bottom.
TEST_F(RobotViewTest, PicturesComeAtTheSizeAskedAndEachCameraLooksFromItsSide)
{
    view->setRobot(model.body, visuals);
    Walk walk = walkMotion(model.body, model.soles());
    view->setMotions(walk.motion, nullptr, {});
    view->setTime(0.0);
    for (const QSize size : {QSize(320, 240), QSize(640, 900)}) {
        const QImage image = view->grabView(size);
        EXPECT_EQ(image.size(), size);
    }
    struct Case {
        view::ViewCamera camera;
        Vector3 a, b;   // world points [m]
        bool aRightOfB; // else: a below b
    };
    const Case cases[] = {
        {view::ViewCamera::Front, {0, 0.3, 0.6}, {0, -0.3, 0.6}, true},
        {view::ViewCamera::Side, {-0.3, 0, 0.6}, {0.3, 0, 0.6}, true},
        {view::ViewCamera::Top, {0.3, 0, 0}, {-0.3, 0, 0}, false},
        {view::ViewCamera::Iso, {-0.3, 0.3, 0.6}, {0.3, -0.3, 0.6}, true},
        {view::ViewCamera::Iso, {0.3, 0.3, 0}, {-0.3, -0.3, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(view::viewCameraNames()[static_cast<std::size_t>(c.camera)]);
        view::ViewSettings settings;
        settings.camera = c.camera;
        settings.cameraGiven = true;
        view->applyPictureSettings(settings);
        render();
        const QPointF a = view->viewPosition(c.a), b = view->viewPosition(c.b);
        if (c.aRightOfB) {
            EXPECT_GT(a.x(), b.x() + 20);
        } else {
            EXPECT_GT(a.y(), b.y() + 20);
        }
    }
}

// The brisk walk travels: the view follows it by itself, and the robot stays in the picture of
// the size the studio once opened with (where it walked out at 4.2 s), the clock driven by
// hand; a user's choice not to follow is kept for the next motion.
TEST_F(RobotViewTest, TheBriskWalkStaysInThePictureTheViewFollowingByItself)
{
    view->resize(420, 628);
    view->setRobot(model.body, visuals);
    Walk brisk = walkMotion(model.body, model.soles(), std::string(VLM_DATA_DIR) + "/motions/brisk-walk.yaml");
    auto still = boost::make_shared<BodyMotion>(*brisk.motion);
    still->setDimension(1, still->numJoints(), 1);
    view->setMotions(still, nullptr, {});
    EXPECT_FALSE(view->followRoot()) << "standing: framed, not followed";
    view->setMotions(brisk.motion, nullptr, {});
    EXPECT_TRUE(view->followRoot());
    // Frames with a link outside the picture, and the farthest the root strays sideways from
    // the picture's middle [px].
    auto watch = [&](bool following, int& outside, double& stray) {
        view->setMotions(brisk.motion, nullptr, {});
        if (!following) view->setFollowRoot(false);
        view->resetCamera();
        outside = 0;
        stray = 0.0;
        for (double t = 0.0; t <= view->duration(); t += 0.25) {
            view->setTime(t);
            const QImage image = render();
            const QRectF picture(QPointF(0, 0), QSizeF(image.size()));
            // Every link's origin (the body posed as the view poses its own).
            poseBody(*model.body, *brisk.motion, view->frame());
            bool in = true;
            for (int k = 0; k < model.body->numLinks(); ++k) {
                in = in && picture.contains(view->viewPosition(model.body->link(k)->position));
            }
            outside += !in;
            stray = std::max(stray, std::abs(view->viewPosition(model.body->rootLink()->position).x() - picture.center().x()));
        }
    };
    int outside = 0, outsideUnfollowed = 0;
    double stray = 0.0, strayUnfollowed = 0.0;
    watch(true, outside, stray);
    watch(false, outsideUnfollowed, strayUnfollowed);
    EXPECT_EQ(outside, 0);
    // Followed, the root keeps to the middle (its sway and the perspective: a tenth of the width);
    // not followed, it walks 0.55 m across the picture, well beyond that.
    EXPECT_LT(stray, 0.1 * 420);
    EXPECT_GT(strayUnfollowed, 2.0 * stray + 20.0);
    view->setMotions(brisk.motion, nullptr, {});
    EXPECT_FALSE(view->followRoot()) << "the user's choice stays";
}

TEST_F(RobotViewTest, MissingMeshFallsBackToTheCollisionShapeAndIsReported)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // One cube mesh that exists (used twice: read once) and one that does not.
    const std::string cube = dir.filePath(QStringLiteral("cube.stl")).toStdString();
    {
        std::ofstream out(cube);
        out << "solid cube\n";
        const float v[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                               {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
        const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                  {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
        for (const auto& f : faces) {
            out << "facet normal 0 0 0\nouter loop\n";
            for (int k : f) out << "vertex " << v[k][0] << ' ' << v[k][1] << ' ' << v[k][2] << '\n';
            out << "endloop\nendfacet\n";
        }
        out << "endsolid cube\n";
    }
    const std::string urdf = dir.filePath(QStringLiteral("r.urdf")).toStdString();
    std::ofstream(urdf) << R"(<robot name="r">
  <material name="blue"><color rgba="0.1 0.2 0.9 1"/></material>
  <material name="orange"><color rgba="0.95 0.5 0.05 1"/></material>
  <link name="base">
    <inertial><mass value="1"/><inertia ixx="0.01" ixy="0" ixz="0" iyy="0.01" iyz="0" izz="0.01"/></inertial>
    <visual><origin xyz="-0.1 -0.1 0.4"/><geometry><mesh filename="cube.stl" scale="0.2 0.2 0.2"/></geometry>
      <material name="blue"/></visual>
    <visual><origin xyz="-0.1 0.3 0.4"/><geometry><mesh filename="cube.stl" scale="0.2 0.2 0.2"/></geometry>
      <material name="blue"/></visual>
  </link>
  <joint name="j" type="fixed"><parent link="base"/><child link="arm"/><origin xyz="0 -0.5 0.5"/></joint>
  <link name="arm">
    <visual><geometry><mesh filename="package://nowhere/arm.dae"/></geometry><material name="orange"/></visual>
    <collision><geometry><box size="0.2 0.2 0.2"/></geometry></collision>
  </link>
</robot>)";
    std::string error;
    UrdfModel robot;
    ASSERT_TRUE(loadUrdf(urdf, robot, &error)) << error;
    ASSERT_TRUE(view->loadRobot(urdf, {}, &error)) << error;
    ASSERT_EQ(view->missingMeshes().size(), 1);
    EXPECT_TRUE(view->missingMeshes()[0].startsWith(QStringLiteral("package://nowhere/arm.dae: not found (looked for ")))
        << view->missingMeshes()[0].toStdString();
    EXPECT_EQ(view->numMeshTriangles(), 24); // two visuals of the 12-triangle cube
    EXPECT_EQ(view3d::loadMesh(cube).get(), view3d::loadMesh(cube).get()) << "read once, shared";

    auto still = boost::make_shared<BodyMotion>();
    still->setDimension(1, 0, 1);
    still->linkPositionSeq().at(0, 0).setIdentity();
    view->setMotions(still, nullptr, {});
    view->setCameraPreset(RobotView::CameraPreset::Front);
    const QImage image = render();
    // Both cubes drawn from the one mesh.
    EXPECT_GT(pixelsNear(image, view->viewPosition(Vector3(0, 0, 0.5)), 4, isBlue), 40);
    EXPECT_GT(pixelsNear(image, view->viewPosition(Vector3(0, 0.4, 0.5)), 4, isBlue), 40);
    // The arm's collision box stands in for its mesh, in the default grey (no visual colour:
    // the collision element has none).
    const QColor background = image.pixelColor(5, 5);
    const QPointF arm = view->viewPosition(Vector3(0, -0.5, 0.5));
    EXPECT_GT(pixelsNear(image, arm, 4, [&](QColor c) {
        return std::abs(c.red() - c.blue()) < 30 && std::abs(c.red() - background.red()) > 20;
    }), 40);
}

// A third party's robot whose meshes name private files, a FIFO, a symbolic link out of its
// folder and a text file called a mesh: none is drawn, each is listed once with its reason,
// and the package's own mesh is drawn.
TEST_F(RobotViewTest, DrawsNoMeshFromOutsideTheModelAndNothingButMeshes)
{
    const test::HostileMeshTree tree;
    ASSERT_TRUE(tree.made());
    std::string error;
    ASSERT_TRUE(view->loadRobot(tree.urdfPath, {}, &error)) << error;
    const QStringList& lines = view->missingMeshes();
    ASSERT_EQ(lines.size(), static_cast<int>(tree.refused.size())) << lines.join(QLatin1Char('\n')).toStdString();
    for (const auto& r : tree.refused) {
        const QString uri = QString::fromStdString(r.uri);
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const QString& l) {
            return l.startsWith(uri + QStringLiteral(": ")) || (r.uri == "notes.obj" && l.contains(QStringLiteral("/notes.obj: ")));
        });
        ASSERT_NE(line, lines.end()) << r.uri;
        EXPECT_TRUE(line->contains(QString::fromStdString(r.reason))) << line->toStdString();
        EXPECT_FALSE(line->contains(QLatin1Char('\n'))) << line->toStdString();
    }
    EXPECT_EQ(view->numMeshTriangles(), 12) << "the foot's cube alone";
}

// The shared humanoid's MuJoCo model in the view: every link drawn with its own mesh, all
// found under the model's meshdir, and the pelvis, drawn in the model's black, where the
// robot stands.
TEST_F(RobotViewTest, ShowsAMujocoModelWithItsMeshes)
{
    const std::string h1 = std::string(VLM_SHARED_MODELS_DIR) + "/unitree_h1_mjcf/h1.xml";
    if (!std::ifstream(h1)) GTEST_SKIP() << h1 << " is absent";
    std::string error;
    ASSERT_TRUE(view->loadRobot(h1, {}, &error)) << error;
    EXPECT_TRUE(view->missingMeshes().isEmpty()) << view->missingMeshes().join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(view->numShapes(), 21); // 20 links, the torso with its logo
    EXPECT_GT(view->numMeshTriangles(), 10000);
    auto still = boost::make_shared<BodyMotion>();
    still->setDimension(1, 19, 1);
    still->linkPositionSeq().at(0, 0).setIdentity();
    still->linkPositionSeq().at(0, 0).translation() = Vector3(0, 0, 1.0);
    view->setMotions(still, nullptr, {});
    view->setCameraPreset(RobotView::CameraPreset::Front);
    const QImage image = render();
    const QColor background = image.pixelColor(5, 5);
    const QPointF pelvis = view->viewPosition(Vector3(0, 0, 0.98));
    EXPECT_GT(pixelsNear(image, pelvis, 4, [&](QColor c) {
        return c.lightness() < background.lightness() - 60;
    }), 40) << "pelvis at " << pelvis.x() << ", " << pelvis.y();
}

}  // namespace
