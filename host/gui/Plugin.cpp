#include "host/gui/Plugin.h"
#include <algorithm>

namespace vlm {

Plugin::Plugin(const std::string& name) : ExtensionManager(name) {}

Plugin::~Plugin() = default;

bool Plugin::initialize() { return true; }

bool Plugin::finalize() { return true; }

QString Plugin::description() { return QString(); }

void Plugin::depend(const std::string& name)
{
    if (std::find(dependencies_.begin(), dependencies_.end(), name) == dependencies_.end()) {
        dependencies_.push_back(name);
    }
}

}  // namespace vlm
