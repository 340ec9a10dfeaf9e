// Modules loaded when a run needs them: what a caller gets when one is missing or lacks its
// function (one line naming the module), and that a loaded module's function is found.
#include <gtest/gtest.h>
#include <string>
#include "job/ModuleLoader.h"

namespace vlm::apps {
namespace {

struct FailureCase {
    const char* file;
    const char* symbol;
    const char* reason; // a part of the loader's reason the line must carry
};

TEST(ModuleLoaderTest, AModuleThatCannotServeFailsWithOneLineNamingIt)
{
    // libvelmora_host.so is on every test's run path and exports no such function.
    const FailureCase cases[] = {
        {"libvelmora_not_built.so", "velmoraNewEngineCheck", "No such file"},
        {"libvelmora_host.so", "velmoraNoSuchFunction", "velmoraNoSuchFunction"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.file);
        std::string error;
        EXPECT_EQ(moduleFunction(c.file, c.symbol, &error), nullptr);
        EXPECT_EQ(error.rfind(std::string(c.file) + " cannot be loaded: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(moduleFunction(c.file, c.symbol, nullptr), nullptr); // no line asked for
    }
}

#ifdef VLM_ENGINE_MODULE
TEST(ModuleLoaderTest, TheEngineModuleIsFoundWithItsEntry)
{
    std::string error;
    EXPECT_NE(moduleFunction(VLM_ENGINE_MODULE, "velmoraNewEngineCheck", &error), nullptr) << error;
}
#endif

}  // namespace
}  // namespace vlm::apps
