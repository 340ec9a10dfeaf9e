// The smallest plug-in: a name, a dependency and the exported factory.
#include "host/gui/Plugin.h"

namespace {

class ConsumerPlugin : public vlm::Plugin {
public:
    ConsumerPlugin() : vlm::Plugin("Consumer") { depend("PoseSeq"); }
    bool initialize() override { return true; }
};

}  // namespace

extern "C" VLM_PLUGIN_EXPORT vlm::Plugin* getVelmoraPlugin() { return new ConsumerPlugin; }
