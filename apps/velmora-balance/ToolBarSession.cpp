// The command's tool bar session, the module libvelmora_balance_session.so (ToolBarSession.h).
#include <iostream>
#include <memory>
#include <type_traits>
#include <QApplication>
#include "apps/common/HostSession.h"
#include "apps/velmora-balance/ToolBarSession.h"
#include "host/gui/BodyMotionGenerationBar.h"
#include "host/gui/MessageView.h"
#include "host/gui/PluginLoader.h"

namespace vlm::apps {

namespace {

// Qt's own chatter (font or platform notes) stays off standard error, which carries the
// command's error line; critical and fatal messages still go there.
void qtMessageFilter(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::cerr << "velmora-balance: Qt: " << text.toStdString() << std::endl;
    }
}

// No window is ever shown, so no display is needed: unless the user chose a platform, Qt's
// "minimal" one, which reads no fonts, or "offscreen" when a picture is drawn (its text needs
// the system's fonts).
void choosePlatform(const BalanceOptions& options)
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return;
    const bool pictures = !options.plotPath.empty() || !options.physicsPlotPath.empty();
    qputenv("QT_QPA_PLATFORM", pictures ? "offscreen" : "minimal");
}

class Session final : public ToolBarSession {
public:
    explicit Session(const BalanceOptions& options) : app_((choosePlatform(options), argc_), argv_) {}
    ~Session() override { generation_.reset(); } // the panel shows its values again, before the plug-in goes

    bool open(const BalanceOptions& options, std::ostream& report, std::string* error)
    {
        MessageView::mainInstance()->setOutputStream(&report);
        const std::string pluginPath = findBalancerPlugin(options.pluginPath, error);
        if (pluginPath.empty() || !loadBalancerPlugin(loader_, pluginPath, error) ||
            !applyBarSettings(options.bar, error)) {
            return false;
        }
        BodyMotionGenerationBar::instance()->setMaxRunBytes(options.maxRunMiB * 1024.0 * 1024.0);
        generation_ = std::make_unique<ToolBarGeneration>(*BodyMotionGenerationBar::instance()->balancerPanel());
        return true;
    }

    MotionGeneration& generation() override { return *generation_; }

private:
    int argc_ = 1; // the command's options are not Qt's
    char name_[16] = "velmora-balance";
    char* argv_[2] = {name_, nullptr};
    QApplication app_;
    PluginLoader loader_; // unloads the plug-in when it goes, before the application object
    std::unique_ptr<ToolBarGeneration> generation_;
};

}  // namespace

}  // namespace vlm::apps

extern "C" __attribute__((visibility("default"))) vlm::apps::ToolBarSession*
velmoraOpenToolBarSession(const vlm::apps::BalanceOptions& options, std::ostream& report, std::string* error)
{
    qInstallMessageHandler(vlm::apps::qtMessageFilter);
    auto session = std::make_unique<vlm::apps::Session>(options);
    if (!session->open(options, report, error)) return nullptr;
    return session.release();
}
static_assert(std::is_same_v<decltype(&velmoraOpenToolBarSession), vlm::apps::OpenToolBarSession>);
