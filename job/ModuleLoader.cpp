#include "job/ModuleLoader.h"
#include <dlfcn.h>

namespace vlm::apps {

void* moduleFunction(const char* file, const char* symbol, std::string* error)
{
    // Every symbol at once: a module that lacks one fails here, with its name, not at a call.
    void* module = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        if (error) *error = std::string(file) + " cannot be loaded: " + (why ? why : "unknown reason");
        return nullptr;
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
