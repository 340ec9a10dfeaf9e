// Plug-ins that exercise the loader, one library per behaviour, chosen by FAKE_PLUGIN_KIND.
// Each logs its life-cycle calls to the host's message view as "<name>:<event>\n".
#include <stdexcept>
#include <string>
#include "host/gui/MessageView.h"
#include "host/gui/Plugin.h"

#define FAKE_GOOD 1          // name FakeGood, depends on PoseSeq
#define FAKE_DEPENDENT 2     // name FakeDependent, depends on FakeGood
#define FAKE_NO_EXPORT 3     // exports no factory
#define FAKE_INIT_FAILS 4    // initialize returns false
#define FAKE_INIT_THROWS 5   // initialize throws
#define FAKE_UNMET 6         // depends on a plug-in nobody provides
#define FAKE_NULL_FACTORY 7  // the factory returns null
#define FAKE_FINALIZE_THROWS 8

namespace {

void log(const std::string& name, const char* event)
{
    vlm::MessageView::mainInstance()->notify(QString::fromStdString(name + ":" + event + "\n"));
}

class FakePlugin : public vlm::Plugin {
public:
    FakePlugin(const char* name) : Plugin(name) { log(this->name(), "construct"); }
    ~FakePlugin() override { log(name(), "destroy"); }

    bool initialize() override
    {
        log(name(), "initialize");
#if FAKE_PLUGIN_KIND == FAKE_INIT_THROWS
        throw std::runtime_error("no robot model");
#endif
        return FAKE_PLUGIN_KIND != FAKE_INIT_FAILS;
    }
    bool finalize() override
    {
        log(name(), "finalize");
#if FAKE_PLUGIN_KIND == FAKE_FINALIZE_THROWS
        throw std::runtime_error("stuck");
#endif
        return true;
    }
    QString description() override { return QStringLiteral("A plug-in for the loader's tests.\n"); }
};

vlm::Plugin* create()
{
#if FAKE_PLUGIN_KIND == FAKE_GOOD
    auto* p = new FakePlugin("FakeGood");
    p->depend("PoseSeq");
#elif FAKE_PLUGIN_KIND == FAKE_DEPENDENT
    auto* p = new FakePlugin("FakeDependent");
    p->depend("PoseSeq");
    p->depend("FakeGood");
#elif FAKE_PLUGIN_KIND == FAKE_INIT_FAILS
    auto* p = new FakePlugin("FakeInitFails");
#elif FAKE_PLUGIN_KIND == FAKE_INIT_THROWS
    auto* p = new FakePlugin("FakeInitThrows");
#elif FAKE_PLUGIN_KIND == FAKE_UNMET
    auto* p = new FakePlugin("FakeUnmet");
    p->depend("PoseSeq");
    p->depend("NoSuchPlugin");
#elif FAKE_PLUGIN_KIND == FAKE_FINALIZE_THROWS
    auto* p = new FakePlugin("FakeFinalizeThrows");
#else
    vlm::Plugin* p = nullptr;
#endif
    return p;
}

}  // namespace

#if FAKE_PLUGIN_KIND == FAKE_NO_EXPORT
// A library with code but without the factory: the loader must refuse it.
VLM_PLUGIN_EXPORT vlm::Plugin* getSomeOtherPlugin() { return create(); }
#else
VLM_PLUGIN_EXPORT vlm::Plugin* getVelmoraPlugin() { return create(); }
#endif
