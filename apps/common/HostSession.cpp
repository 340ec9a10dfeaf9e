#include "apps/common/HostSession.h"
#include <cmath>
#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSpinBox>
#include <QWidget>
#include "host/gui/BodyMotionGenerationBar.h"
#include "host/gui/Plugin.h"
#include "host/gui/TimeBar.h"

namespace vlm::apps {

namespace {

bool fail(std::string* error, const std::string& what)
{
    if (error) *error = what;
    return false;
}

template <typename W>
W* findValueWidget(const QWidget& panel, const char* name, std::string* error)
{
    W* w = panel.findChild<W*>(QString::fromLatin1(name));
    if (!w) fail(error, std::string("the settings panel has no value widget \"") + name + "\"");
    return w;
}

// Sets a double spin box and checks that it holds the value as given: not clipped to its
// range and not rounded to its decimals (half a unit of the last decimal would show).
bool setSpin(QWidget& panel, const char* name, double value, std::string* error)
{
    auto* spin = findValueWidget<QDoubleSpinBox>(panel, name, error);
    if (!spin) return false;
    spin->setValue(value);
    // Relative to the value's size: the spin box rounds through a decimal text.
    const double tol = 1e-9 * std::max(1.0, std::fabs(value));
    if (std::fabs(spin->value() - value) > tol) {
        return fail(error, std::string("the settings panel's \"") + name + "\" cannot hold " +
                               QString::number(value, 'g', 12).toStdString() + " (range " +
                               QString::number(spin->minimum()).toStdString() + " to " +
                               QString::number(spin->maximum()).toStdString() + ", " +
                               std::to_string(spin->decimals()) + " decimals)");
    }
    return true;
}

bool setInt(QWidget& panel, const char* name, int value, std::string* error)
{
    auto* spin = findValueWidget<QSpinBox>(panel, name, error);
    if (!spin) return false;
    spin->setValue(value);
    if (spin->value() != value) {
        return fail(error, std::string("the settings panel's \"") + name + "\" cannot hold " +
                               std::to_string(value));
    }
    return true;
}

bool setCombo(QWidget& panel, const char* name, int index, std::string* error)
{
    auto* combo = findValueWidget<QComboBox>(panel, name, error);
    if (!combo) return false;
    if (index < 0 || index >= combo->count()) {
        return fail(error, std::string("the settings panel's \"") + name + "\" has no item " +
                               std::to_string(index));
    }
    combo->setCurrentIndex(index);
    return true;
}

bool setCheck(QWidget& panel, const char* name, bool on, std::string* error)
{
    auto* check = findValueWidget<QAbstractButton>(panel, name, error);
    if (!check) return false;
    check->setChecked(on);
    return true;
}

std::string executableDir()
{
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath().toStdString();
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return exe.isEmpty() ? std::string() : QFileInfo(exe).absolutePath().toStdString();
}

}  // namespace

bool readPanel(const QWidget& panel, PanelSettings& out, std::string* error)
{
    PanelSettings s;
    auto spin = [&](const char* name, double& v) {
        auto* w = findValueWidget<QDoubleSpinBox>(panel, name, error);
        if (w) v = w->value();
        return w != nullptr;
    };
    auto* iterations = findValueWidget<QSpinBox>(panel, "numIterationsSpin", error);
    auto* plain = findValueWidget<QAbstractButton>(panel, "plainInitialCheck", error);
    auto* condition = findValueWidget<QComboBox>(panel, "boundaryConditionCombo", error);
    auto* smoother = findValueWidget<QComboBox>(panel, "boundarySmootherCombo", error);
    auto* cmAdjustment = findValueWidget<QAbstractButton>(panel, "boundaryCmAdjustmentCheck", error);
    if (!iterations || !plain || !condition || !smoother || !cmAdjustment ||
        !spin("startingMarginSpin", s.startingMargin) ||
        !spin("boundarySmootherTimeSpin", s.boundarySmootherTime) ||
        !spin("boundaryCmAdjustmentTransitionTimeSpin", s.boundaryCmAdjustmentTransitionTime) ||
        !spin("gravitySpin", s.gravity) || !spin("dynamicsTimeRatioSpin", s.dynamicsTimeRatio)) {
        return false;
    }
    s.numIterations = iterations->value();
    s.plainInitial = plain->isChecked();
    s.boundaryConditionType = condition->currentIndex();
    s.boundarySmootherType = smoother->currentIndex();
    s.boundaryCmAdjustment = cmAdjustment->isChecked();
    out = s;
    return true;
}

bool writePanel(QWidget& panel, const PanelSettings& s, std::string* error)
{
    return setSpin(panel, "startingMarginSpin", s.startingMargin, error) &&
           setInt(panel, "numIterationsSpin", s.numIterations, error) &&
           setCheck(panel, "plainInitialCheck", s.plainInitial, error) &&
           setCombo(panel, "boundaryConditionCombo", s.boundaryConditionType, error) &&
           setCombo(panel, "boundarySmootherCombo", s.boundarySmootherType, error) &&
           setSpin(panel, "boundarySmootherTimeSpin", s.boundarySmootherTime, error) &&
           setCheck(panel, "boundaryCmAdjustmentCheck", s.boundaryCmAdjustment, error) &&
           setSpin(panel, "boundaryCmAdjustmentTransitionTimeSpin",
                   s.boundaryCmAdjustmentTransitionTime, error) &&
           setSpin(panel, "gravitySpin", s.gravity, error) &&
           setSpin(panel, "dynamicsTimeRatioSpin", s.dynamicsTimeRatio, error);
}

bool applyBarSettings(const BarSettings& s, std::string* error)
{
    BodyMotionGenerationBar* bar = BodyMotionGenerationBar::instance();
    TimeBar* timeBar = TimeBar::instance();
    if (!bar->setPreInitialDuration(s.preInitialDuration)) {
        return fail(error, "the pre-initial duration must be a finite time of 0 s or more");
    }
    if (!bar->setPostFinalDuration(s.postFinalDuration)) {
        return fail(error, "the post-final duration must be a finite time of 0 s or more");
    }
    if (!timeBar->setFrameRate(s.frameRate)) {
        return fail(error, "the frame rate must be finite and positive");
    }
    if (!timeBar->setTimeRange(s.timeBarMin, s.timeBarMax)) {
        return fail(error, "the time range must be finite");
    }
    bar->setTimeBarRangeOnly(s.timeBarRangeOnly);
    bar->setSe3Enabled(s.se3);
    return true;
}

std::string findBalancerPlugin(const std::string& explicitPath, std::string* error)
{
    const QString fileName = QStringLiteral("libBalancerPlugin.so");
    std::vector<QString> candidates;
    if (!explicitPath.empty()) {
        const QFileInfo info(QString::fromStdString(explicitPath));
        if (info.isFile()) return QDir::cleanPath(info.absoluteFilePath()).toStdString();
        fail(error, explicitPath + (info.exists() ? ": is not a file" : ": no such file") +
                        " (the Balancer plug-in library)");
        return std::string();
    }
    if (qEnvironmentVariableIsSet("VELMORA_BALANCER_PLUGIN")) {
        candidates.push_back(qEnvironmentVariable("VELMORA_BALANCER_PLUGIN"));
    } else {
        const QDir dir(QString::fromStdString(executableDir()));
        candidates.push_back(dir.filePath(fileName));
        candidates.push_back(dir.filePath(QStringLiteral("plugins/") + fileName));
        candidates.push_back(dir.filePath(QStringLiteral("../plugins/") + fileName));
        candidates.push_back(dir.filePath(QStringLiteral("../lib/velmora/plugins/") + fileName));
    }
    std::string tried;
    for (const QString& c : candidates) {
        const QFileInfo info(c);
        if (info.isFile()) return QDir::cleanPath(info.absoluteFilePath()).toStdString();
        tried += (tried.empty() ? "" : ", ") + QDir::cleanPath(c).toStdString();
    }
    fail(error, "the Balancer plug-in library was not found (tried " + tried + ")");
    return std::string();
}

std::string defaultDataDir()
{
    const QDir dir(QString::fromStdString(executableDir()));
    const QString installed = dir.filePath(QStringLiteral("../share/velmora/data"));
    if (QFileInfo(installed + QStringLiteral("/humanoid.urdf")).isFile()) {
        return QDir::cleanPath(installed).toStdString();
    }
    return VELMORA_SOURCE_DATA_DIR;
}

bool loadBalancerPlugin(PluginLoader& loader, const std::string& path, std::string* error)
{
    if (!loader.load(path)) return fail(error, loader.errorString().toStdString());
    if (!BodyMotionGenerationBar::instance()->balancerPanel()) {
        return fail(error, path + ": the plug-in installed no balancer panel");
    }
    return true;
}

bool generateMotion(MotionJob& job, const BodyMotionItemPtr& item, bool putMessages,
                    double* seconds)
{
    QElapsedTimer timer;
    timer.start();
    const bool ok = BodyMotionGenerationBar::instance()->generateBodyMotion(
        job.body(), job.provider, item, putMessages);
    if (seconds) *seconds = static_cast<double>(timer.nsecsElapsed()) * 1e-9;
    return ok;
}

}  // namespace vlm::apps
