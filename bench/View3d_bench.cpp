// Playback speed of the robot's 3D view: frames per second of the whole view (pose, scene
// update, render, composition into the window) while the time steps one motion frame at a
// time, on the machine's OpenGL (Mesa's software renderer on a GPU-less machine, under Xvfb),
// and the heap allocations of one frame switch (RobotView::setTime).
//
//   view3d_bench [benchmark flags]          the table
//   view3d_bench --screenshots DIR          PNG pictures of the view for the documentation
//
// It needs an X display: run it under xvfb-run or view3d/tests/with-display.sh.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <boost/make_shared.hpp>
#include <benchmark/benchmark.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QWindow>
#include "apps/common/HostSession.h"
#include "job/ZmpReport.h"
#include "bench/AllocationCounter.h"
#include "host/gui/BodyMotionGenerationBar.h"
#include "host/io/UrdfLoader.h"
#include "host/io/VisualGeometry.h"
#include "host/poseseq/KeyPoseProvider.h"
#include "view3d/RobotView.h"

namespace vlm::bench {

namespace {

const std::string kDataDir = VLM_BENCH_DATA_DIR;
// The shared models beside the project, or where $VLM_SHARED_MODELS_DIR says.
std::string sharedModels()
{
    const QByteArray dir = qgetenv("VLM_SHARED_MODELS_DIR");
    return dir.isEmpty() ? std::string(VLM_BENCH_SHARED_MODELS_DIR) : dir.toStdString();
}
const std::string kTalosInPackage = "/example-robot-data/robots/talos_data/robots/talos_reduced.urdf";
const std::string kTalosMotion = VLM_BENCH_SOURCE_DIR "/tests/talos/weight-shift.yaml";
constexpr int kViewWidth = 960, kViewHeight = 720; // [px] about the studio's view

// A key-pose motion as its provider gives it at 100 frames/s (no balancing).
boost::shared_ptr<BodyMotion> keyPoseMotion(const UrdfModel& model, const std::string& path,
                                            std::string* error)
{
    std::unique_ptr<KeyPoseProvider> p = loadKeyPoseProvider(path, model.body, model.soles(), error);
    if (!p) return nullptr;
    auto motion = boost::make_shared<BodyMotion>();
    const int n = static_cast<int>(std::floor(p->endTime() * 100.0)) + 1;
    motion->setDimension(n, model.body->numJoints(), 1);
    for (int f = 0; f < n; ++f) {
        p->seek(f / 100.0);
        for (int j = 0; j < model.body->numJoints(); ++j) motion->jointValueSeq().at(f, j) = p->jointValues()[j];
        Affine3& T = motion->linkPositionSeq().at(f, 0);
        T.setIdentity();
        T.linear() = p->waistAttitude();
        T.translation() = p->waistPosition();
    }
    return motion;
}

// Waits until the view's scene has rendered once more; false after 5 s without a frame.
bool waitForFrame(view3d::RobotView& view, int& frames)
{
    const int before = frames;
    QElapsedTimer clock;
    clock.start();
    while (frames == before) {
        if (clock.elapsed() > 5000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    (void)view;
    return true;
}

void play(benchmark::State& state, const UrdfModel& model, const VisualGeometry& visuals,
          const boost::shared_ptr<BodyMotion>& motion, view3d::RobotView::Show show);

void playback(benchmark::State& state, const std::string& robot, const std::string& motionPath,
              view3d::RobotView::Show show)
{
    std::string error;
    UrdfModel model;
    VisualGeometry visuals;
    if (!loadUrdf(robot, model, &error) || !loadVisualGeometry(robot, *model.body, visuals, {}, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const boost::shared_ptr<BodyMotion> motion = keyPoseMotion(model, motionPath, &error);
    if (!motion) {
        state.SkipWithError(error.c_str());
        return;
    }
    play(state, model, visuals, motion, show);
}

// A robot of the target's size, made here: a chain of 30 links, each drawn by a sphere mesh of
// 3276 triangles (98 280 in all), its joints swinging over 4 s at 100 frames/s.
void syntheticPlayback(benchmark::State& state, view3d::RobotView::Show show)
{
    const QString dir = QDir::temp().filePath(QStringLiteral("view3d_bench_chain"));
    QDir().mkpath(dir);
    const std::string mesh = QDir(dir).filePath(QStringLiteral("ball.obj")).toStdString();
    {
        std::ofstream out(mesh);
        const int rings = 40, segments = 42; // 2·42 caps + 38·42·2 bands = 3276 triangles
        out << "v 0 0 1\nv 0 0 -1\n";
        for (int r = 1; r < rings; ++r) {
            const double th = M_PI * r / rings;
            for (int k = 0; k < segments; ++k) {
                const double ph = 2 * M_PI * k / segments;
                out << "v " << std::sin(th) * std::cos(ph) << ' ' << std::sin(th) * std::sin(ph) << ' '
                    << std::cos(th) << '\n';
            }
        }
        auto at = [&](int r, int k) { return 3 + (r - 1) * segments + (k % segments); }; // 1-based
        for (int k = 0; k < segments; ++k) out << "f 1 " << at(1, k) << ' ' << at(1, k + 1) << '\n';
        for (int r = 1; r + 1 < rings; ++r) {
            for (int k = 0; k < segments; ++k) {
                out << "f " << at(r, k) << ' ' << at(r + 1, k) << ' ' << at(r + 1, k + 1) << '\n';
                out << "f " << at(r, k) << ' ' << at(r + 1, k + 1) << ' ' << at(r, k + 1) << '\n';
            }
        }
        for (int k = 0; k < segments; ++k) out << "f 2 " << at(rings - 1, k + 1) << ' ' << at(rings - 1, k) << '\n';
    }
    std::ostringstream urdf;
    urdf << "<robot name=\"chain\"><material name=\"m\"><color rgba=\"0.3 0.5 0.8 1\"/></material>";
    for (int i = 0; i < 30; ++i) {
        urdf << "<link name=\"l" << i << "\"><visual><geometry><mesh filename=\"ball.obj\" "
             << "scale=\"0.04 0.04 0.04\"/></geometry><material name=\"m\"/></visual></link>";
        if (i > 0) {
            urdf << "<joint name=\"j" << i << "\" type=\"revolute\"><parent link=\"l" << i - 1
                 << "\"/><child link=\"l" << i << "\"/><origin xyz=\"0 0 0.05\"/><axis xyz=\""
                 << (i % 2 ? "1 0 0" : "0 1 0") << "\"/><limit lower=\"-1\" upper=\"1\" "
                 << "effort=\"1\" velocity=\"1\"/></joint>";
        }
    }
    urdf << "</robot>";
    const std::string path = QDir(dir).filePath(QStringLiteral("chain.urdf")).toStdString();
    std::ofstream(path) << urdf.str();
    std::string error;
    UrdfModel model;
    VisualGeometry visuals;
    if (!loadUrdf(path, model, &error) || !loadVisualGeometry(path, *model.body, visuals, {}, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto motion = boost::make_shared<BodyMotion>();
    const int n = 400;
    motion->setDimension(n, model.body->numJoints(), 1);
    for (int f = 0; f < n; ++f) {
        for (int j = 0; j < model.body->numJoints(); ++j) {
            motion->jointValueSeq().at(f, j) = 0.1 * std::sin(2 * M_PI * f / n + 0.3 * j);
        }
        motion->linkPositionSeq().at(f, 0).setIdentity();
    }
    play(state, model, visuals, motion, show);
}

void play(benchmark::State& state, const UrdfModel& model, const VisualGeometry& visuals,
          const boost::shared_ptr<BodyMotion>& motion, view3d::RobotView::Show show)
{
    view3d::RobotView view;
    view.resize(kViewWidth, kViewHeight + 30);
    view.setRobot(model.body, visuals);
    view.setMotions(motion, show == view3d::RobotView::Show::Both ? motion : nullptr, {});
    view.setShowMode(show);
    view.show();
    int frames = 0;
    QObject::connect(view.quickWidget()->quickWindow(), &QQuickWindow::afterRendering,
                     &view, [&frames] { ++frames; }, Qt::DirectConnection);
    for (int i = 0; i < 30 && view.grabView().isNull(); ++i) QCoreApplication::processEvents();
    int f = 0;
    std::uint64_t allocations = 0, switches = 0;
    for (auto _ : state) {
        f = (f + 1) % motion->numFrames();
        QElapsedTimer clock;
        clock.start();
        const std::uint64_t a0 = allocationCount();
        view.setTime(f / motion->frameRate());
        allocations += allocationCount() - a0;
        ++switches;
        if (!waitForFrame(view, frames)) {
            state.SkipWithError("the view did not render (no OpenGL display?)");
            break;
        }
        state.SetIterationTime(1e-9 * static_cast<double>(clock.nsecsElapsed()));
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
    state.counters["links"] = model.body->numLinks();
    state.counters["triangles"] = view.numMeshTriangles();
    state.counters["vertices"] = view.numMeshVertices();
    if (isAllocationCountingEnabled() && switches > 0) {
        state.counters["allocs_per_switch"] = static_cast<double>(allocations) / static_cast<double>(switches);
    }
}

// Pictures of the sample walk, balanced by the plug-in, for the documentation.
int screenshots(const std::string& dir)
{
    std::string error;
    apps::MotionJob job;
    const std::string robot = kDataDir + "/humanoid.urdf";
    if (!apps::loadMotionJob(robot, kDataDir + "/motions/walk.yaml", job, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    PluginLoader loader;
    const std::string plugin = apps::findBalancerPlugin(VLM_BENCH_PLUGIN, &error);
    if (plugin.empty() || !apps::loadBalancerPlugin(loader, plugin, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    QWidget& panel = *BodyMotionGenerationBar::instance()->balancerPanel();
    apps::PanelSettings settings;
    apps::BarSettings bar;
    BodyMotionItemPtr balanced(new BodyMotionItem), unbalanced(new BodyMotionItem);
    apps::PanelSettings plain = settings;
    plain.numIterations = 0;
    if (!apps::applyBarSettings(bar, &error) || !apps::writePanel(panel, settings, &error) ||
        !apps::generateMotion(job, balanced, false) || !apps::writePanel(panel, plain, &error) ||
        !apps::generateMotion(job, unbalanced, false)) {
        std::fprintf(stderr, "generation failed: %s\n", error.c_str());
        return 1;
    }
    const FrameWindows windows = frameWindows(*job.provider, settings, bar);
    view3d::GroundOverlays overlays;
    overlays.frameRate = windows.frameRate;
    overlays.firstFrame = windows.beginFrame;
    overlays.desiredZmp = apps::desiredZmpSeq(*job.provider, windows);
    overlays.balancedZmp =
        apps::analyseZmp(job, *balanced->motion(), windows, overlays.desiredZmp, settings.gravity).zmp;
    overlays.unbalancedZmp =
        apps::analyseZmp(job, *unbalanced->motion(), windows, overlays.desiredZmp, settings.gravity).zmp;
    view3d::ContactLinks contacts;
    for (int slot = 0; slot < job.numContactLinks(); ++slot) {
        contacts.links.push_back(job.contactLink(slot));
        contacts.soles.push_back(job.sole(slot));
    }
    contacts.isContact = [&job](int slot, double t) { return job.isContact(slot, t); };
    view3d::fillSupportPolygons(*job.body(), *balanced->motion(), contacts, overlays);

    view3d::RobotView view;
    view.resize(900, 700);
    if (!view.loadRobot(robot, {}, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    view.setMotions(balanced->motion(), unbalanced->motion(), overlays);
    view.show();
    struct Shot {
        const char* file;
        double time;
        view3d::RobotView::Show show;
        bool trails;
        int preset; // −1: the default camera, else a CameraPreset
    } shots[] = {
        {"view3d-walk.png", 3.1, view3d::RobotView::Show::Balanced, true, -1},
        {"view3d-mid-step.png", 2.7, view3d::RobotView::Show::Balanced, false, 1},
        {"view3d-ghost.png", 2.7, view3d::RobotView::Show::Both, false, 0},
    };
    for (const Shot& s : shots) {
        view.setShowMode(s.show);
        view.setTrailsVisible(s.trails);
        view.resetCamera();
        if (s.preset >= 0) view.setCameraPreset(static_cast<view3d::RobotView::CameraPreset>(s.preset));
        view.setTime(s.time);
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        const QImage image = view.grabView();
        const QString path = QString::fromStdString(dir) + QLatin1Char('/') + QLatin1String(s.file);
        if (image.isNull() || !image.save(path)) {
            std::fprintf(stderr, "%s: cannot render or save\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}

}  // namespace

}  // namespace vlm::bench

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    using vlm::view3d::RobotView;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshots") == 0) return vlm::bench::screenshots(argv[i + 1]);
    }
    const std::string humanoid = vlm::bench::kDataDir + "/humanoid.urdf";
    const std::string walk = vlm::bench::kDataDir + "/motions/walk.yaml";
    benchmark::RegisterBenchmark("View3dPlayback/humanoid/walk/balanced", [=](benchmark::State& s) {
        vlm::bench::playback(s, humanoid, walk, RobotView::Show::Balanced);
    })->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("View3dPlayback/humanoid/walk/with_ghost", [=](benchmark::State& s) {
        vlm::bench::playback(s, humanoid, walk, RobotView::Show::Both);
    })->UseManualTime()->Unit(benchmark::kMillisecond);
    const std::string talos = vlm::bench::sharedModels() + vlm::bench::kTalosInPackage;
    if (::access(talos.c_str(), R_OK) == 0) {
        benchmark::RegisterBenchmark("View3dPlayback/talos_meshes/weight_shift/balanced", [=](benchmark::State& s) {
            vlm::bench::playback(s, talos, vlm::bench::kTalosMotion, RobotView::Show::Balanced);
        })->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("View3dPlayback/talos_meshes/weight_shift/with_ghost", [=](benchmark::State& s) {
            vlm::bench::playback(s, talos, vlm::bench::kTalosMotion, RobotView::Show::Both);
        })->UseManualTime()->Unit(benchmark::kMillisecond);
    } else {
        std::printf("skipped: View3dPlayback/talos_meshes: the public models are not there (no %s)\n", talos.c_str());
        std::fflush(stdout);
    }
    benchmark::RegisterBenchmark("View3dPlayback/chain30_100k/swing/balanced", [](benchmark::State& s) {
        vlm::bench::syntheticPlayback(s, RobotView::Show::Balanced);
    })->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
