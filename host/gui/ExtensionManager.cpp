#include "host/gui/ExtensionManager.h"

namespace vlm {

ExtensionManager::ExtensionManager(const std::string& name) : name_(name) {}

ExtensionManager::~ExtensionManager() = default;

}  // namespace vlm
