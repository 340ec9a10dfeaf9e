#include "host/gui/PluginLoader.h"
#include <cstdio>
#include <fstream>
#include <string>
#include <gtest/gtest.h>
#include "host/gui/MessageView.h"
#include "host/gui/Plugin.h"

using vlm::MessageView;
using vlm::Plugin;
using vlm::PluginLoader;

namespace {

// The fake plug-ins log their life cycle to the host's message view.
class PluginLoaderTest : public ::testing::Test {
protected:
    void SetUp() override { log()->clear(); }
    void TearDown() override { log()->clear(); }
    static MessageView* log() { return MessageView::mainInstance(); }
    static std::string events() { return log()->text().toStdString(); }
};

TEST_F(PluginLoaderTest, LoadsInitializesOnceAndFinalizesOnceBeforeDestruction)
{
    {
        PluginLoader loader;
        Plugin* plugin = loader.load(FAKE_GOOD_PATH);
        ASSERT_NE(plugin, nullptr) << loader.errorString().toStdString();
        EXPECT_TRUE(loader.errorString().isEmpty());
        EXPECT_EQ(plugin->name(), "FakeGood");
        EXPECT_EQ(plugin->dependencies(), std::vector<std::string>{"PoseSeq"});
        EXPECT_EQ(plugin->description().toStdString(), "A plug-in for the loader's tests.\n");
        EXPECT_EQ(loader.numPlugins(), 1);
        EXPECT_EQ(loader.plugin(0), plugin);
        EXPECT_EQ(loader.findPlugin("FakeGood"), plugin);
        EXPECT_EQ(loader.pluginPath(0), FAKE_GOOD_PATH);
        EXPECT_EQ(events(), "FakeGood:construct\nFakeGood:initialize\n");
    }  // the loader's destruction unloads
    EXPECT_EQ(events(),
              "FakeGood:construct\nFakeGood:initialize\nFakeGood:finalize\nFakeGood:destroy\n");
}

TEST_F(PluginLoaderTest, HostSidePoseSeqCountsAsLoaded)
{
    PluginLoader loader;
    EXPECT_TRUE(loader.isLoaded("PoseSeq"));
    EXPECT_FALSE(loader.isLoaded("NoSuchPlugin"));
    EXPECT_EQ(loader.numPlugins(), 0);
    EXPECT_EQ(loader.findPlugin("PoseSeq"), nullptr); // a host side, not a loaded object
}

TEST_F(PluginLoaderTest, UnloadsInReverseOrderOfLoading)
{
    PluginLoader loader;
    ASSERT_NE(loader.load(FAKE_GOOD_PATH), nullptr) << loader.errorString().toStdString();
    ASSERT_NE(loader.load(FAKE_DEPENDENT_PATH), nullptr) << loader.errorString().toStdString();
    log()->clear();
    EXPECT_TRUE(loader.unloadAll());
    EXPECT_EQ(events(), "FakeDependent:finalize\nFakeDependent:destroy\n"
                        "FakeGood:finalize\nFakeGood:destroy\n");
    EXPECT_EQ(loader.numPlugins(), 0);
}

TEST_F(PluginLoaderTest, RefusesToUnloadAPluginOthersDependOn)
{
    PluginLoader loader;
    ASSERT_NE(loader.load(FAKE_GOOD_PATH), nullptr);
    ASSERT_NE(loader.load(FAKE_DEPENDENT_PATH), nullptr);
    EXPECT_FALSE(loader.unload("FakeGood"));
    EXPECT_EQ(loader.errorString().toStdString(),
              "Cannot unload plug-in \"FakeGood\": the plug-in \"FakeDependent\" depends on it.");
    EXPECT_FALSE(loader.unload("NoSuchPlugin"));
    EXPECT_EQ(loader.errorString().toStdString(),
              "Cannot unload plug-in \"NoSuchPlugin\": it is not loaded.");
    EXPECT_EQ(loader.numPlugins(), 2);
    EXPECT_TRUE(loader.unload("FakeDependent"));
    EXPECT_TRUE(loader.unload("FakeGood"));
    EXPECT_EQ(loader.numPlugins(), 0);
}

TEST_F(PluginLoaderTest, RefusesASecondPluginOfTheSameName)
{
    PluginLoader loader;
    ASSERT_NE(loader.load(FAKE_GOOD_PATH), nullptr);
    log()->clear();
    EXPECT_EQ(loader.load(FAKE_GOOD_PATH), nullptr);
    EXPECT_EQ(loader.errorString().toStdString(),
              "Cannot load plug-in \"FakeGood\" (" FAKE_GOOD_PATH
              "): a plug-in of that name is already loaded.");
    // The second object was destroyed without any set-up; the first stays loaded.
    EXPECT_EQ(events(), "FakeGood:construct\nFakeGood:destroy\n");
    EXPECT_EQ(loader.numPlugins(), 1);
}

// Every refusal: the exact reason, what the plug-in saw, and nothing kept loaded.
struct Refusal {
    const char* label;
    std::string path;
    std::string error;
    std::string events;
};

class PluginLoaderRefusalTest : public PluginLoaderTest,
                                public ::testing::WithParamInterface<Refusal> {};

TEST_P(PluginLoaderRefusalTest, ReportsAClearErrorAndKeepsNothing)
{
    const Refusal& r = GetParam();
    PluginLoader loader;
    EXPECT_EQ(loader.load(r.path), nullptr);
    EXPECT_EQ(loader.errorString().toStdString(), r.error);
    EXPECT_EQ(loader.numPlugins(), 0);
    EXPECT_EQ(events(), r.events);

    // The loader still works after a refusal.
    EXPECT_NE(loader.load(FAKE_GOOD_PATH), nullptr) << loader.errorString().toStdString();
    EXPECT_TRUE(loader.errorString().isEmpty());
}

const std::string missingPath = std::string(FAKE_PLUGIN_DIR) + "/no_such_plugin.so";

INSTANTIATE_TEST_SUITE_P(
    Cases, PluginLoaderRefusalTest,
    ::testing::Values(
        Refusal{"MissingFile", missingPath,
                "Cannot load plug-in \"" + missingPath + "\": the file does not exist.", ""},
        Refusal{"NoExportSymbol", FAKE_NO_EXPORT_PATH,
                "Cannot load plug-in \"" FAKE_NO_EXPORT_PATH
                "\": it exports no getVelmoraPlugin function, so it is not a Velmora plug-in.",
                ""},
        Refusal{"FactoryReturnsNull", FAKE_NULL_FACTORY_PATH,
                "Cannot load plug-in \"" FAKE_NULL_FACTORY_PATH
                "\": getVelmoraPlugin returned no plug-in.",
                ""},
        Refusal{"UnmetDependency", FAKE_UNMET_PATH,
                "Cannot load plug-in \"FakeUnmet\" (" FAKE_UNMET_PATH
                "): it needs the plug-in \"NoSuchPlugin\", which is not loaded.",
                "FakeUnmet:construct\nFakeUnmet:destroy\n"},
        Refusal{"DependencyNotLoadedYet", FAKE_DEPENDENT_PATH,
                "Cannot load plug-in \"FakeDependent\" (" FAKE_DEPENDENT_PATH
                "): it needs the plug-in \"FakeGood\", which is not loaded.",
                "FakeDependent:construct\nFakeDependent:destroy\n"},
        Refusal{"InitializeReturnsFalse", FAKE_INIT_FAILS_PATH,
                "Plug-in \"FakeInitFails\" (" FAKE_INIT_FAILS_PATH
                ") failed to initialize: initialize() returned false.",
                "FakeInitFails:construct\nFakeInitFails:initialize\nFakeInitFails:finalize\n"
                "FakeInitFails:destroy\n"},
        Refusal{"InitializeThrows", FAKE_INIT_THROWS_PATH,
                "Plug-in \"FakeInitThrows\" (" FAKE_INIT_THROWS_PATH
                ") failed to initialize: initialize() threw: no robot model",
                "FakeInitThrows:construct\nFakeInitThrows:initialize\nFakeInitThrows:finalize\n"
                "FakeInitThrows:destroy\n"}),
    [](const ::testing::TestParamInfo<Refusal>& param) { return std::string(param.param.label); });

TEST_F(PluginLoaderTest, RefusesAFileThatIsNoLibrary)
{
    const std::string path = ::testing::TempDir() + "not_a_library.so";
    {
        std::ofstream out(path);
        out << "just text\n";
    }
    PluginLoader loader;
    EXPECT_EQ(loader.load(path), nullptr);
    const std::string error = loader.errorString().toStdString();
    // The system's reason follows the path; its wording is the system's own.
    EXPECT_EQ(error.rfind("Cannot load plug-in \"" + path + "\": ", 0), 0u) << error;
    EXPECT_GT(error.size(), ("Cannot load plug-in \"" + path + "\": ").size()) << error;
    std::remove(path.c_str());
}

TEST_F(PluginLoaderTest, FinalizeThatThrowsIsReportedAndThePluginStillGoes)
{
    PluginLoader loader;
    ASSERT_NE(loader.load(FAKE_FINALIZE_THROWS_PATH), nullptr) << loader.errorString().toStdString();
    EXPECT_FALSE(loader.unloadAll());
    EXPECT_EQ(loader.errorString().toStdString(),
              "Plug-in \"FakeFinalizeThrows\" (" FAKE_FINALIZE_THROWS_PATH
              ") failed to finalize: finalize() threw: stuck");
    EXPECT_EQ(loader.numPlugins(), 0);
    EXPECT_EQ(events(), "FakeFinalizeThrows:construct\nFakeFinalizeThrows:initialize\n"
                        "FakeFinalizeThrows:finalize\nFakeFinalizeThrows:destroy\n");
}

}  // namespace
