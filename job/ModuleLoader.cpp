#include "job/ModuleLoader.h"
#include <dlfcn.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace vlm::apps {

namespace {

// Where a module may lie when the loader's own search (the run path of the object that calls
// dlopen) does not find it, first to last: beside the program or library that holds this code,
// in its installed library folder, and, for a program of the build tree, in the build tree's
// module folder. The run path alone is not enough where dlopen is wrapped by another library
// (the sanitizers' runtime calls it from its own code, so the loader searches that library's
// run path instead of ours).
std::vector<std::string> moduleCandidates(const char* file)
{
    std::vector<std::string> out;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&moduleFunction), &info) == 0 || !info.dli_fname) return out;
    std::string dir = info.dli_fname;
    const std::size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    out.push_back(dir + "/" + file);
    out.push_back(dir + "/../" VELMORA_INSTALL_LIBDIR "/" + file);
    const std::string buildDir = VELMORA_BUILD_DIR "/";
    if (dir.compare(0, buildDir.size(), buildDir) == 0) out.push_back(buildDir + VELMORA_BUILD_MODULE_DIR + "/" + file);
    return out;
}

}  // namespace

void* moduleFunction(const char* file, const char* symbol, std::string* error)
{
    // Every symbol at once: a module that lacks one fails here, with its name, not at a call.
    void* module = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        std::string reason = why ? why : "unknown reason";
        // The first candidate that exists decides: its own reason is the one to give.
        for (const std::string& path : moduleCandidates(file)) {
            if (access(path.c_str(), F_OK) != 0) continue;
            module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!module) {
                why = dlerror();
                reason = why ? why : "unknown reason";
            }
            break;
        }
        if (!module) {
            if (error) *error = std::string(file) + " cannot be loaded: " + reason;
            return nullptr;
        }
    }
    dlerror();
    void* function = dlsym(module, symbol);
    if (!function) {
        const char* why = dlerror();
        if (error) *error = std::string(file) + " cannot be loaded: " + (why ? why : std::string("no ") + symbol);
        return nullptr;
    }
    return function;
}

}  // namespace vlm::apps
