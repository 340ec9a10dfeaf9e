// velmora-studio: the desktop host of the Balancer plug-in.
//
// The command line is read before any window system is touched, so that --help, --version
// and a bad option work without a display. Qt sees no argument of ours (its own options,
// such as -platform, would otherwise take "--plugin FILE" for "-plugin"); set QT_QPA_PLATFORM
// and the like through the environment.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QSaveFile>
#include "apps/common/CommonOptions.h"
#include "apps/velmora-studio/StudioWindow.h"
#if VELMORA_STUDIO_VIEW3D
#include "view3d/RobotView.h"
#endif

namespace {

struct StudioCommandLine {
    vlm::apps::CommonOptions common;
    std::string dataDir;
    std::string screenshotPath;
    std::string viewScreenshotPath;
    double time = -1.0;  // [s]; negative: not given
    bool generate = false;
};

std::unique_ptr<CLI::App> makeApp(StudioCommandLine& o)
{
    auto app = std::make_unique<CLI::App>(
        "Balances motions with the Balancer plug-in and shows the robot and its ZMP.",
        "velmora-studio");
    app->set_version_flag("--version", vlm::apps::versionText(), "the version of the program");
    app->set_help_flag("-h,--help", "this text");
    app->get_formatter()->column_width(30);
    app->footer("Exit status: 0 done; 2 a bad option (or, with --screenshot or "
                "--view-screenshot, a failed generation); 1 a picture that cannot be written.\n"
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
    app->add_option("--time", o.time,
                    "generate once and show the motion at this time [s]\n"
                    "held to the motion's span")
        ->type_name("T")
        ->check(CLI::NonNegativeNumber)
        ->group(window);
    return app;
}

// Generates once, then saves a picture of the whole window as PNG; replaces the file only when
// the picture is complete.
int saveScreenshot(vlm::studio::StudioWindow& window, const QString& path, double time)
{
    const bool generated = window.generate();
    window.waitForPhysicsCheck();
    if (time >= 0.0) window.setTime(time);
    QCoreApplication::processEvents();
    const QPixmap picture = window.grab();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !picture.save(&file, "PNG") || !file.commit()) {
        std::fprintf(stderr, "velmora-studio: %s: %s\n", qPrintable(QDir::toNativeSeparators(path)),
                     qPrintable(QCoreApplication::translate("main", "cannot write the picture: %1")
                                    .arg(file.errorString())));
        return 1;
    }
    return generated ? 0 : 2;
}

QString fromLocal(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// Generates once, then saves a picture of the 3D view alone as PNG, as saveScreenshot does.
int saveViewScreenshot(vlm::studio::StudioWindow& window, const QString& path, double time)
{
    const bool generated = window.generate();
    window.waitForPhysicsCheck();
    if (time >= 0.0) window.setTime(time);
    QCoreApplication::processEvents();
    QImage picture;
#if VELMORA_STUDIO_VIEW3D
    picture = window.robotView()->grabView();
#endif
    QSaveFile file(path);
    if (picture.isNull() || !file.open(QIODevice::WriteOnly) || !picture.save(&file, "PNG") ||
        !file.commit()) {
        const QString why = picture.isNull()
                                ? QCoreApplication::translate("main", "the 3D view cannot be drawn")
                                : QCoreApplication::translate("main", "cannot write the picture: %1")
                                      .arg(file.errorString());
        std::fprintf(stderr, "velmora-studio: %s: %s\n", qPrintable(QDir::toNativeSeparators(path)),
                     qPrintable(why));
        return 1;
    }
    return generated ? 0 : 2;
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
    studio.friction = options.common.friction;

    vlm::studio::StudioWindow window(studio);
    window.applySettings(options.common.panel, options.common.bar);
    if (!options.viewScreenshotPath.empty()) {
        window.show();
        return saveViewScreenshot(window, fromLocal(options.viewScreenshotPath), options.time);
    }
    if (!options.screenshotPath.empty()) {
        window.show();
        return saveScreenshot(window, fromLocal(options.screenshotPath), options.time);
    }
    window.show();
    if (options.generate || options.time >= 0.0) window.generate();
    if (options.time >= 0.0) window.setTime(options.time);
    return app.exec();
}
