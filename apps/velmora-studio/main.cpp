// velmora-studio: the desktop host of the Balancer plug-in.
#include <cstdio>
#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QSaveFile>
#include <QStringList>
#include "apps/velmora-studio/StudioWindow.h"

namespace {

// The samples: a data/ folder beside the executable (an installed tree), else the project's.
QString defaultDataDir()
{
    const QDir exeDir(QCoreApplication::applicationDirPath());
    for (const QString& candidate : {exeDir.filePath(QStringLiteral("data")),
                                     exeDir.filePath(QStringLiteral("../share/velmora/data"))}) {
        if (QFileInfo(candidate + QStringLiteral("/humanoid.urdf")).isFile()) {
            return QDir::cleanPath(candidate);
        }
    }
    return QStringLiteral(VELMORA_STUDIO_DATA_DIR);
}

// Generates once, then saves a picture of the whole window as PNG; replaces the file only when
// the picture is complete.
int saveScreenshot(vlm::studio::StudioWindow& window, const QString& path)
{
    const bool generated = window.generate();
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

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationName(QStringLiteral("velmora-studio"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate(
        "main", "Balances key-pose motions with the Balancer plug-in and shows the ZMP."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption pluginOption(
        QStringLiteral("plugin"),
        QCoreApplication::translate("main", "The Balancer plug-in library."),
        QCoreApplication::translate("main", "file"));
    const QCommandLineOption dataOption(
        QStringLiteral("data"),
        QCoreApplication::translate("main",
                                    "The folder of the samples (humanoid.urdf, motions/*.yaml)."),
        QCoreApplication::translate("main", "folder"));
    const QCommandLineOption robotOption(
        QStringLiteral("robot"),
        QCoreApplication::translate("main", "The robot model (URDF) to start with."),
        QCoreApplication::translate("main", "file"));
    const QCommandLineOption motionOption(
        QStringLiteral("motion"),
        QCoreApplication::translate("main", "The key-pose motion (YAML) to start with."),
        QCoreApplication::translate("main", "file"));
    const QCommandLineOption frameRateOption(
        QStringLiteral("frame-rate"),
        QCoreApplication::translate("main", "The frame rate of the generated motion [frames/s]."),
        QCoreApplication::translate("main", "rate"));
    const QCommandLineOption generateOption(
        QStringLiteral("generate"), QCoreApplication::translate("main", "Generate once at start."));
    const QCommandLineOption screenshotOption(
        QStringLiteral("screenshot"),
        QCoreApplication::translate("main",
                                    "Generate once, save a picture of the window as PNG and quit "
                                    "(exit status 2 when the generation failed)."),
        QCoreApplication::translate("main", "file"));
    parser.addOptions({pluginOption, dataOption, robotOption, motionOption, frameRateOption,
                       generateOption, screenshotOption});
    parser.process(app);

    vlm::studio::StudioOptions options;
    options.pluginPath = parser.value(pluginOption);
    options.defaultPluginPath = QStringLiteral(VELMORA_STUDIO_PLUGIN);
    options.dataDir = parser.isSet(dataOption) ? parser.value(dataOption) : defaultDataDir();
    options.robotPath = parser.value(robotOption);
    options.motionPath = parser.value(motionOption);

    vlm::studio::StudioWindow window(options);
    if (parser.isSet(frameRateOption)) {
        bool ok = false;
        const double rate = parser.value(frameRateOption).toDouble(&ok);
        if (!ok || !window.setFrameRate(rate)) {
            std::fprintf(
                stderr, "velmora-studio: %s\n",
                qPrintable(QCoreApplication::translate(
                               "main", "--frame-rate: not a whole rate of 1 to 10000 frames/s: %1")
                               .arg(parser.value(frameRateOption))));
            return 1;
        }
    }
    if (parser.isSet(screenshotOption)) {
        window.show();
        return saveScreenshot(window, parser.value(screenshotOption));
    }
    window.show();
    if (parser.isSet(generateOption)) window.generate();
    return app.exec();
}
