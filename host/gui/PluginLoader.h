#pragma once
#include <memory>
#include <string>
#include <vector>
#include <QString>
#include "host/Export.h"

namespace vlm {

class Plugin;

// Loads plug-in libraries, checks their dependencies and drives their life cycle:
//   dlopen(RTLD_NOW | RTLD_LOCAL) → getVelmoraPlugin() → dependency check → initialize()
// and, when unloading, finalize() → delete → dlclose, in the reverse order of loading.
// Every refusal leaves the loader as it was and an explanation in errorString().
// Exceptions thrown by plug-in code are caught and reported as errors. GUI thread only.
class VLM_HOST_EXPORT PluginLoader {
public:
    // The plug-in sides built into the host ("PoseSeq", which provides the motion generation
    // tool bar) count as loaded from the start.
    PluginLoader();
    PluginLoader(const PluginLoader&) = delete;
    PluginLoader& operator=(const PluginLoader&) = delete;
    // Unloads every plug-in still loaded (unloadAll).
    ~PluginLoader();

    // Declares a plug-in side built into the host, which plug-ins may depend on.
    void addBuiltinPlugin(const std::string& name);

    // Loads and initialises the plug-in library at `path`. Returns the plug-in, owned by the
    // loader, or null with the reason in errorString(): the file does not exist or cannot be
    // opened, it does not export getVelmoraPlugin, the factory gave no object or threw, a
    // plug-in of that name is already loaded, a dependency is not loaded, or initialize()
    // returned false or threw. When initialize() has run but failed, finalize() is still
    // called, so the plug-in can withdraw what it registered before its code is unmapped.
    Plugin* load(const std::string& path);

    // Finalises, destroys and closes the plug-in named `name`. Refused (false, errorString())
    // when no such plug-in is loaded or another loaded plug-in depends on it.
    bool unload(const std::string& name);
    // Unloads all plug-ins, the last loaded first. False when a finalize() returned false or
    // threw; the plug-ins are unloaded all the same.
    bool unloadAll();

    int numPlugins() const { return static_cast<int>(entries_.size()); }
    Plugin* plugin(int i) const;                    // in loading order
    Plugin* findPlugin(const std::string& name) const; // null when not loaded
    std::string pluginPath(int i) const;            // the path given to load()
    // True for a loaded plug-in and for a plug-in side built into the host.
    bool isLoaded(const std::string& name) const;

    // Why the last failed operation failed; empty after a success.
    const QString& errorString() const { return errorString_; }

private:
    struct Entry;
    bool unloadEntry(std::size_t index);

    std::vector<std::string> builtins_;
    std::vector<std::unique_ptr<Entry>> entries_;
    QString errorString_;
};

}  // namespace vlm
