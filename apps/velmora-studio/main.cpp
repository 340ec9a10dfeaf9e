// velmora-studio: the desktop host of the Balancer plug-in.
//
// The command line is read before any window system is touched, so that --help, --version
// and a bad option work without a display. Qt sees no argument of ours (its own options,
// such as -platform, would otherwise take "--plugin FILE" for "-plugin"); set QT_QPA_PLATFORM
// and the like through the environment.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include "apps/common/CommonOptions.h"
#include "apps/common/ZmpChart.h"
#include "apps/velmora-studio/StudioWindow.h"
#include "job/OutputFiles.h"
#include "job/RunSummary.h"
#if VELMORA_STUDIO_VIEW3D
#include "view3d/RobotView.h"
#endif

namespace {

struct StudioCommandLine {
    vlm::apps::CommonOptions common;
    std::string dataDir;
    std::string screenshotPath;
    std::string viewScreenshotPath;
    std::string jsonPath;
    double time = -1.0;  // [s]; negative: not given
    bool generate = false;
    vlm::view::ViewSettings view; // the 3D view's picture (and the view at start)
};

std::unique_ptr<CLI::App> makeApp(StudioCommandLine& o)
{
    auto app = std::make_unique<CLI::App>(
        "Balances motions with the Balancer plug-in and shows the robot and its ZMP.",
        "velmora-studio");
    app->set_version_flag("--version", vlm::apps::versionText(), "the version of the program");
    app->set_help_flag("-h,--help", "this text");
    app->get_formatter()->column_width(30);
    app->footer("Exit status: 0 done; 2 a bad option (or, with --screenshot, --view-screenshot or "
                "--json, a failed generation); 1 a picture or summary that cannot be written.\n"
                "The 3D view needs OpenGL: on the offscreen platform it draws nothing.");
    vlm::apps::addCommonOptions(*app, o.common, "the last pair, else the sample humanoid",
                                "the last pair, else the walking sample");
    const std::string window = "The window";
    app->add_option("--data", o.dataDir, "the folder of the samples (humanoid.urdf, motions/)\n"
                                         "default share/velmora/data of an installed tree, else the project's")
        ->type_name("FOLDER")
        ->group(window);
    app->add_flag("--generate", o.generate, "generate once at start\ndefault off")
        ->group(window)
        ->disable_flag_override();
    app->add_option("--screenshot", o.screenshotPath,
                    "generate once, save a picture of the window as PNG and quit")
        ->type_name("FILE.png")
        ->group(window);
    app->add_option("--view-screenshot", o.viewScreenshotPath,
                    "generate once, save a picture of the 3D view alone as PNG and quit")
        ->type_name("FILE.png")
        ->group(window);
    app->add_option("--json", o.jsonPath,
                    "generate once, write the summary as JSON (as velmora-balance --json, with the\n"
                    "physics check's figures when it is on) and quit")
        ->type_name("FILE")
        ->group(window);
    app->add_option("--time", o.time,
                    "generate once and show the motion at this time [s]\n"
                    "held to the motion's span")
        ->type_name("T")
        ->check(CLI::NonNegativeNumber)
        ->group(window);
    vlm::apps::addViewOptions(*app, o.view);
    app->parse_complete_callback([&o] {
        if (o.view.width > 0 && o.viewScreenshotPath.empty()) {
            throw CLI::ValidationError("--view-size: the size of a picture: give it with --view-screenshot FILE");
        }
        if (o.view.ghost == vlm::view::ViewGhost::Simulated && !o.common.physics) {
            throw CLI::ValidationError("--view-ghost simulated: the simulated motion comes from the physics "
                                       "check: add --physics");
        }
    });
    return app;
}

QString fromLocal(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }
std::string toLocal(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The files --json, --screenshot and --view-screenshot write, opened before the generation as
// the command opens its outputs (job/OutputFiles.h): a target that is the robot or the motion
// file, or another of them, is refused before any work, and all are committed together.
struct StudioOutputs {
    vlm::apps::OutputFiles files;
    int json = -1, screenshot = -1, viewScreenshot = -1;
};

bool openOutputs(const vlm::studio::StudioWindow& window, const StudioCommandLine& o, StudioOutputs& out,
                 std::string* error)
{
    const std::vector<std::string> inputs = {toLocal(window.robotFile()), toLocal(window.motionFile())};
    auto add = [&](const std::string& path, int& slot) {
        return path.empty() || (slot = out.files.add(path, inputs, error)) >= 0;
    };
    return add(o.jsonPath, out.json) && add(o.screenshotPath, out.screenshot) &&
           add(o.viewScreenshotPath, out.viewScreenshot);
}

// --screenshot, --view-screenshot, --json: generates once (with the physics check when on),
// shows the time asked for, writes what was asked and quits. A failed generation is said on
// standard error and writes no summary (the pictures show the window as it is then).
int generateAndSave(vlm::studio::StudioWindow& window, const StudioCommandLine& o)
{
    StudioOutputs out;
    std::string error;
    if (!openOutputs(window, o, out, &error)) {
        std::fprintf(stderr, "velmora-studio: %s\n", error.c_str());
        return 2;
    }
    const bool generated = window.generate();
    window.waitForPhysicsCheck();
#if VELMORA_STUDIO_VIEW3D
    window.robotView()->applyPictureSettings(o.view); // camera, following, ghost
#endif
    if (o.time >= 0.0) window.setTime(o.time);
    QCoreApplication::processEvents();
    if (out.json >= 0) {
        const vlm::apps::RunSummary* summary = window.summary();
        if (summary) {
            const std::string json = vlm::apps::formatSummaryJson(*summary);
            if (!out.files.sink(out.json)(json.data(), json.size())) error = out.files.writeError(out.json);
        } else {
            out.files.discard(out.json); // the failed generation is reported, and its status says so
        }
    }
    if (error.empty() && out.screenshot >= 0) {
        vlm::apps::writePngOutput(window.grab().toImage(), out.files, out.screenshot, std::string(), &error);
    }
    if (error.empty() && out.viewScreenshot >= 0) {
        QImage picture;
#if VELMORA_STUDIO_VIEW3D
        picture = o.view.width > 0 ? window.robotView()->grabView(QSize(o.view.width, o.view.height))
                                   : window.robotView()->grabView();
#endif
        vlm::apps::writePngOutput(picture, out.files, out.viewScreenshot,
                                  QCoreApplication::translate("main", "the 3D view cannot be drawn").toStdString(), &error);
    }
    if (!error.empty() || !out.files.commit(&error)) {
        std::fprintf(stderr, "velmora-studio: %s\n", error.c_str());
        return 2; // as the command: an output that cannot be written, nothing written
    }
    if (generated) return 0;
    if (!window.lastError().isEmpty()) std::fprintf(stderr, "velmora-studio: %s\n", qPrintable(window.lastError()));
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    StudioCommandLine options;
    {
        const std::unique_ptr<CLI::App> app = makeApp(options);
        std::string text;
        switch (vlm::apps::parseCommandLine(*app, {argv + 1, argv + argc}, &text)) {
        case vlm::apps::ParseResult::Help:
        case vlm::apps::ParseResult::Version:
            std::cout << text;
            return 0;
        case vlm::apps::ParseResult::Error:
            std::cerr << "velmora-studio: " << text << "\n";
            return 2;
        case vlm::apps::ParseResult::Run:
            break;
        }
    }

    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    // The 3D view keeps its scene when it is put into the window's layout only with shared
    // OpenGL contexts (set before the application object exists).
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(qtArgc, qtArgv);
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationName(QStringLiteral("velmora-studio"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(vlm::apps::versionText()));

    vlm::studio::StudioOptions studio;
    studio.pluginPath = fromLocal(options.common.pluginPath);
    studio.dataDir = fromLocal(options.dataDir.empty() ? vlm::apps::defaultDataDir() : options.dataDir);
    studio.robotPath = fromLocal(options.common.robotPath);
    studio.motionPath = fromLocal(options.common.motionPath);
    studio.motionRead = options.common.motion;
    for (const std::string& dir : options.common.meshPaths) studio.meshPaths.append(fromLocal(dir));
    studio.physics = options.common.physics;
    studio.physicsEngine = options.common.physicsEngine;
    studio.friction = options.common.friction;
    studio.soleTiltToleranceDeg = options.common.soleTiltToleranceDeg;

    vlm::studio::StudioWindow window(studio);
    window.applySettings(options.common.panel, options.common.bar);
    if (!options.viewScreenshotPath.empty() || !options.screenshotPath.empty() || !options.jsonPath.empty()) {
        window.show();
        return generateAndSave(window, options);
    }
    window.show();
    if (options.generate || options.time >= 0.0) {
        window.generate();
#if VELMORA_STUDIO_VIEW3D
        window.robotView()->applyPictureSettings(options.view);
#endif
    }
    if (options.time >= 0.0) window.setTime(options.time);
    return app.exec();
}
