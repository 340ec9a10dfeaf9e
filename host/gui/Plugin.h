#pragma once
#include <string>
#include <vector>
#include <QString>
#include "host/Export.h"
#include "host/gui/ExtensionManager.h"

namespace vlm {

// A plug-in as the host loads it from a dynamic library. The library exports one function,
//   extern "C" vlm::Plugin* getVelmoraPlugin();
// which returns a new plug-in object that the host owns from then on. The object names the
// plug-ins it needs in its constructor (depend), so the host can refuse it before any of its
// set-up runs; the host then calls initialize() once and, before destroying it, finalize()
// once (see PluginLoader).
class VLM_HOST_EXPORT Plugin : public ExtensionManager {
public:
    explicit Plugin(const std::string& name);
    ~Plugin() override;

    // Set-up after loading; false means the plug-in cannot work and is unloaded again.
    virtual bool initialize();
    // Tear-down before the object is destroyed; withdraws whatever initialize registered.
    virtual bool finalize();
    // Version and about text shown to the user.
    virtual QString description();

    // Declares that the plug-in named `name` must be loaded first. Repeats are ignored.
    void depend(const std::string& name);
    // Names of the plug-ins that must be loaded before this one, in the order declared.
    const std::vector<std::string>& dependencies() const { return dependencies_; }

private:
    std::vector<std::string> dependencies_;
};

}  // namespace vlm

// The plug-in factory's name and type as the host looks it up in a plug-in library.
#define VLM_PLUGIN_FACTORY_NAME "getVelmoraPlugin"
// Marks a plug-in library's factory: exported under its plain name, without C++ decoration,
// while the rest of the library stays hidden.
//   VLM_PLUGIN_EXPORT vlm::Plugin* getVelmoraPlugin() { return new MyPlugin; }
#define VLM_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
extern "C" {
typedef vlm::Plugin* (*VlmPluginFactory)();
}
