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

// Sets the panel's widget of `setting` to `value` and checks that it holds the value as given:
// not clipped to its range and not rounded to its decimals (half a unit of the last decimal
// would show).
bool setValue(QWidget& panel, const BalancerSetting& setting, double value, std::string* error)
{
    const char* name = setting.widget;
    const std::string cannot = std::string("the settings panel's \"") + name + "\" cannot hold ";
    switch (setting.rule.kind) {
    case SettingKind::Number: {
        auto* spin = findValueWidget<QDoubleSpinBox>(panel, name, error);
        if (!spin) return false;
        spin->setValue(value);
        // Relative to the value's size: the spin box rounds through a decimal text.
        const double tol = 1e-9 * std::max(1.0, std::fabs(value));
        if (std::fabs(spin->value() - value) > tol) {
            return fail(error, cannot + QString::number(value, 'g', 12).toStdString() + " (range " +
                                   QString::number(spin->minimum()).toStdString() + " to " +
                                   QString::number(spin->maximum()).toStdString() + ", " +
                                   std::to_string(spin->decimals()) + " decimals)");
        }
        return true;
    }
    case SettingKind::Count: {
        auto* spin = findValueWidget<QSpinBox>(panel, name, error);
        if (!spin) return false;
        const int n = static_cast<int>(value);
        spin->setValue(n);
        if (spin->value() != n) return fail(error, cannot + std::to_string(n));
        return true;
    }
    case SettingKind::Switch: {
        auto* check = findValueWidget<QAbstractButton>(panel, name, error);
        if (!check) return false;
        check->setChecked(value != 0.0);
        return true;
    }
    case SettingKind::Choice: {
        auto* combo = findValueWidget<QComboBox>(panel, name, error);
        if (!combo) return false;
        const int index = static_cast<int>(value);
        if (index < 0 || index >= combo->count()) {
            return fail(error, std::string("the settings panel's \"") + name + "\" has no item " +
                                   std::to_string(index));
        }
        combo->setCurrentIndex(index);
        return true;
    }
    }
    return false;
}

// The value the panel's widget of `setting` shows; false when the panel has no such widget.
bool getValue(const QWidget& panel, const BalancerSetting& setting, double& value, std::string* error)
{
    const char* name = setting.widget;
    switch (setting.rule.kind) {
    case SettingKind::Number:
        if (auto* w = findValueWidget<QDoubleSpinBox>(panel, name, error)) return value = w->value(), true;
        return false;
    case SettingKind::Count:
        if (auto* w = findValueWidget<QSpinBox>(panel, name, error)) return value = w->value(), true;
        return false;
    case SettingKind::Switch:
        if (auto* w = findValueWidget<QAbstractButton>(panel, name, error)) return value = w->isChecked() ? 1.0 : 0.0, true;
        return false;
    case SettingKind::Choice:
        if (auto* w = findValueWidget<QComboBox>(panel, name, error)) return value = w->currentIndex(), true;
        return false;
    }
    return false;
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
    for (const BalancerSetting& setting : balancerSettings()) {
        double v = 0.0;
        if (!getValue(panel, setting, v, error)) return false;
        setting.set(s, v);
    }
    out = s;
    return true;
}

bool writePanel(QWidget& panel, const PanelSettings& s, std::string* error)
{
    for (const BalancerSetting& setting : balancerSettings()) {
        if (!setValue(panel, setting, setting.get(s), error)) return false;
    }
    return true;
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

ToolBarGeneration::ToolBarGeneration(QWidget& panel, std::string itemName)
    : panel_(panel), itemName_(std::move(itemName))
{
    std::string error;
    hasShown_ = readPanel(panel_, shown_, &error);
}

ToolBarGeneration::~ToolBarGeneration()
{
    // The panel shows what it showed before the run's silent generations.
    if (hasShown_ && changed_) writePanel(panel_, shown_, nullptr);
}

bool ToolBarGeneration::generate(MotionJob& job, const BalancerSettings& settings,
                                 const GenerationSettings& generation, bool shown, BodyMotionPtr& out,
                                 std::string* why)
{
    out.reset();
    changed_ = changed_ || settings != shown_;
    if (!applyBarSettings(generation, why) || !writePanel(panel_, settings, why)) return false;
    BodyMotionItemPtr item(new BodyMotionItem);
    if (!itemName_.empty()) item->setName(itemName_);
    BodyMotionGenerationBar* bar = BodyMotionGenerationBar::instance();
    bar->setLastFailure(std::string());
    if (!generateMotion(job, item, shown)) {
        if (why) *why = bar->lastFailure();
        return false;
    }
    out = item->motion();
    return true;
}

PoseFailures ToolBarGeneration::poseFailures() const
{
    return BodyMotionGenerationBar::instance()->lastPoseFailures();
}

}  // namespace vlm::apps
