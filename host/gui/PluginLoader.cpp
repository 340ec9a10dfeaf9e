#include "host/gui/PluginLoader.h"
#include <algorithm>
#include <exception>
#include <dlfcn.h>
#include <QFileInfo>
#include "host/gui/Plugin.h"

namespace vlm {

struct PluginLoader::Entry {
    std::string path;
    void* handle;   // from dlopen
    Plugin* plugin; // owned; deleted before the library is closed
};

namespace {

QString qstr(const std::string& s) { return QString::fromStdString(s); }

// Text of the exception being handled, for the error string.
QString currentExceptionText()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("an exception of unknown type");
    }
}

// Destroys a plug-in object and then unmaps its library; the destructor's code lives there.
void destroyAndClose(Plugin* plugin, void* handle)
{
    delete plugin;
    if (handle) dlclose(handle);
}

}  // namespace

PluginLoader::PluginLoader() { builtins_.push_back("PoseSeq"); }

PluginLoader::~PluginLoader() { unloadAll(); }

void PluginLoader::addBuiltinPlugin(const std::string& name)
{
    if (!isLoaded(name)) builtins_.push_back(name);
}

Plugin* PluginLoader::plugin(int i) const
{
    return (i >= 0 && i < numPlugins()) ? entries_[static_cast<std::size_t>(i)]->plugin : nullptr;
}

std::string PluginLoader::pluginPath(int i) const
{
    return (i >= 0 && i < numPlugins()) ? entries_[static_cast<std::size_t>(i)]->path
                                        : std::string();
}

Plugin* PluginLoader::findPlugin(const std::string& name) const
{
    for (const auto& entry : entries_) {
        if (entry->plugin->name() == name) return entry->plugin;
    }
    return nullptr;
}

bool PluginLoader::isLoaded(const std::string& name) const
{
    return findPlugin(name) ||
           std::find(builtins_.begin(), builtins_.end(), name) != builtins_.end();
}

Plugin* PluginLoader::load(const std::string& path)
{
    errorString_.clear();
    const QString where = qstr(path);

    if (!QFileInfo::exists(where)) {
        errorString_ = QStringLiteral("Cannot load plug-in \"%1\": the file does not exist.").arg(where);
        return nullptr;
    }

    dlerror(); // clear any stale error
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        errorString_ = QStringLiteral("Cannot load plug-in \"%1\": %2")
                           .arg(where, reason ? QString::fromUtf8(reason) : QStringLiteral("dlopen failed."));
        return nullptr;
    }

    dlerror();
    void* symbol = dlsym(handle, VLM_PLUGIN_FACTORY_NAME);
    if (!symbol) {
        dlclose(handle);
        errorString_ = QStringLiteral("Cannot load plug-in \"%1\": it exports no %2 function, "
                                      "so it is not a Velmora plug-in.")
                           .arg(where, QStringLiteral(VLM_PLUGIN_FACTORY_NAME));
        return nullptr;
    }
    // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
    VlmPluginFactory factory = reinterpret_cast<VlmPluginFactory>(symbol);

    Plugin* plugin = nullptr;
    try {
        plugin = factory();
    } catch (...) {
        dlclose(handle);
        errorString_ = QStringLiteral("Cannot load plug-in \"%1\": %2 threw: %3")
                           .arg(where, QStringLiteral(VLM_PLUGIN_FACTORY_NAME), currentExceptionText());
        return nullptr;
    }
    if (!plugin) {
        dlclose(handle);
        errorString_ = QStringLiteral("Cannot load plug-in \"%1\": %2 returned no plug-in.")
                           .arg(where, QStringLiteral(VLM_PLUGIN_FACTORY_NAME));
        return nullptr;
    }

    const QString name = qstr(plugin->name());
    if (isLoaded(plugin->name())) {
        destroyAndClose(plugin, handle);
        errorString_ = QStringLiteral("Cannot load plug-in \"%1\" (%2): a plug-in of that name is "
                                      "already loaded.")
                           .arg(name, where);
        return nullptr;
    }
    for (const std::string& dependency : plugin->dependencies()) {
        if (!isLoaded(dependency)) {
            // The message first: `dependency` belongs to the plug-in object.
            errorString_ = QStringLiteral("Cannot load plug-in \"%1\" (%2): it needs the plug-in "
                                          "\"%3\", which is not loaded.")
                               .arg(name, where, qstr(dependency));
            destroyAndClose(plugin, handle);
            return nullptr;
        }
    }

    bool initialized = false;
    QString failure;
    try {
        initialized = plugin->initialize();
        if (!initialized) failure = QStringLiteral("initialize() returned false.");
    } catch (...) {
        failure = QStringLiteral("initialize() threw: %1").arg(currentExceptionText());
    }
    if (!initialized) {
        // initialize may have registered things (hooks, panels) before it gave up; finalize
        // withdraws them before the library's code goes away.
        try {
            plugin->finalize();
        } catch (...) {
        }
        destroyAndClose(plugin, handle);
        errorString_ = QStringLiteral("Plug-in \"%1\" (%2) failed to initialize: %3")
                           .arg(name, where, failure);
        return nullptr;
    }

    entries_.push_back(std::unique_ptr<Entry>(new Entry{path, handle, plugin}));
    return plugin;
}

bool PluginLoader::unloadEntry(std::size_t index)
{
    Entry& entry = *entries_[index];
    bool finalized = false;
    QString failure;
    try {
        finalized = entry.plugin->finalize();
        if (!finalized) failure = QStringLiteral("finalize() returned false.");
    } catch (...) {
        failure = QStringLiteral("finalize() threw: %1").arg(currentExceptionText());
    }
    if (!finalized) {
        errorString_ = QStringLiteral("Plug-in \"%1\" (%2) failed to finalize: %3")
                           .arg(qstr(entry.plugin->name()), qstr(entry.path), failure);
    }
    destroyAndClose(entry.plugin, entry.handle);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    return finalized;
}

bool PluginLoader::unload(const std::string& name)
{
    errorString_.clear();
    std::size_t index = entries_.size();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i]->plugin->name() == name) index = i;
    }
    if (index == entries_.size()) {
        errorString_ = QStringLiteral("Cannot unload plug-in \"%1\": it is not loaded.").arg(qstr(name));
        return false;
    }
    for (const auto& entry : entries_) {
        const auto& deps = entry->plugin->dependencies();
        if (std::find(deps.begin(), deps.end(), name) != deps.end()) {
            errorString_ = QStringLiteral("Cannot unload plug-in \"%1\": the plug-in \"%2\" depends on it.")
                               .arg(qstr(name), qstr(entry->plugin->name()));
            return false;
        }
    }
    return unloadEntry(index);
}

bool PluginLoader::unloadAll()
{
    errorString_.clear();
    bool ok = true;
    while (!entries_.empty()) {
        ok = unloadEntry(entries_.size() - 1) && ok;
    }
    return ok;
}

}  // namespace vlm
