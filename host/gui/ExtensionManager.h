#pragma once
#include <string>
#include "host/Export.h"

namespace vlm {

// Base of everything a loadable module adds to the host: it carries the module's name,
// by which the host and other modules refer to it.
class VLM_HOST_EXPORT ExtensionManager {
public:
    explicit ExtensionManager(const std::string& name);
    ExtensionManager(const ExtensionManager&) = delete;
    ExtensionManager& operator=(const ExtensionManager&) = delete;
    virtual ~ExtensionManager();

    const std::string& name() const { return name_; }

private:
    std::string name_;
};

}  // namespace vlm
