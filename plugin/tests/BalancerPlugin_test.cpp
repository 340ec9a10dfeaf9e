// The built plug-in library, loaded through the host's loader as an application loads it.
#include <dlfcn.h>
#include <elf.h>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>
#include <gtest/gtest.h>
#include "host/gui/BodyMotionGenerationBar.h"
#include "host/gui/MessageView.h"
#include "host/gui/Plugin.h"
#include "host/gui/PluginLoader.h"
#include "host/gui/TimeBar.h"
#include "tests/support/QtTestEnvironment.h"
#include "plugin/tests/StandingRobot.h"

using namespace vlm;

namespace {

// ---- A minimal reader of the library's ELF symbol tables and start-up array. ----

struct ElfSymbol {
    std::string name;
    Elf64_Addr value;
    unsigned char binding, type;
    bool defined;
};

struct ElfImage {
    std::vector<char> bytes;
    std::vector<ElfSymbol> dynamicSymbols; // .dynsym: what the library exports or imports
    std::vector<ElfSymbol> symbols;        // .symtab: all, local ones included
    std::vector<Elf64_Addr> initArray;     // start-up functions, relocations applied
    std::string error;

    template <typename T>
    const T* at(std::size_t offset, std::size_t count = 1) const
    {
        if (offset > bytes.size() || count * sizeof(T) > bytes.size() - offset) return nullptr;
        return reinterpret_cast<const T*>(bytes.data() + offset);
    }
};

bool readElf(const std::string& path, ElfImage& image)
{
    std::ifstream in(path, std::ios::binary);
    image.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const auto* header = image.at<Elf64_Ehdr>(0);
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
        header->e_ident[EI_CLASS] != ELFCLASS64) {
        image.error = "not a 64-bit ELF file";
        return false;
    }
    const auto* sections = image.at<Elf64_Shdr>(header->e_shoff, header->e_shnum);
    if (!sections) {
        image.error = "section headers out of the file";
        return false;
    }
    auto readSymbols = [&](const Elf64_Shdr& table, std::vector<ElfSymbol>& out) {
        const Elf64_Shdr& strings = sections[table.sh_link];
        const std::size_t n = table.sh_size / sizeof(Elf64_Sym);
        const auto* syms = image.at<Elf64_Sym>(table.sh_offset, n);
        if (!syms) return;
        for (std::size_t i = 0; i < n; ++i) {
            const char* name = image.at<char>(strings.sh_offset + syms[i].st_name);
            out.push_back({name ? name : "", syms[i].st_value, ELF64_ST_BIND(syms[i].st_info),
                           ELF64_ST_TYPE(syms[i].st_info), syms[i].st_shndx != SHN_UNDEF});
        }
    };
    const Elf64_Shdr* initArray = nullptr;
    for (int i = 0; i < header->e_shnum; ++i) {
        const Elf64_Shdr& s = sections[i];
        if (s.sh_type == SHT_DYNSYM) readSymbols(s, image.dynamicSymbols);
        if (s.sh_type == SHT_SYMTAB) readSymbols(s, image.symbols);
        if (s.sh_type == SHT_INIT_ARRAY) initArray = &s;
    }
    if (!initArray) return true;
    // In a shared library the numSlots are filled by relative relocations at load time; read
    // them from the relocation sections, falling back on the stored value.
    const std::size_t numSlots = initArray->sh_size / sizeof(Elf64_Addr);
    const auto* stored = image.at<Elf64_Addr>(initArray->sh_offset, numSlots);
    for (std::size_t k = 0; stored && k < numSlots; ++k) {
        const Elf64_Addr slot = initArray->sh_addr + k * sizeof(Elf64_Addr);
        Elf64_Addr target = stored[k];
        for (int i = 0; i < header->e_shnum; ++i) {
            if (sections[i].sh_type != SHT_RELA) continue;
            const std::size_t n = sections[i].sh_size / sizeof(Elf64_Rela);
            const auto* relas = image.at<Elf64_Rela>(sections[i].sh_offset, n);
            for (std::size_t r = 0; relas && r < n; ++r) {
                if (relas[r].r_offset == slot && ELF64_R_TYPE(relas[r].r_info) == R_X86_64_RELATIVE) {
                    target = static_cast<Elf64_Addr>(relas[r].r_addend);
                }
            }
        }
        image.initArray.push_back(target);
    }
    return true;
}

TEST(BalancerPluginLibrary, ExportsTheFactoryAloneUnderItsPlainName)
{
    void* handle = dlopen(BALANCER_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_NE(dlsym(handle, "getVelmoraPlugin"), nullptr);
    EXPECT_EQ(dlsym(handle, "_Z16getVelmoraPluginv"), nullptr); // no C++ decoration
    dlclose(handle);

    ElfImage image;
    ASSERT_TRUE(readElf(BALANCER_PLUGIN_PATH, image)) << image.error;
    std::set<std::string> exported;
    for (const ElfSymbol& s : image.dynamicSymbols) {
        if (s.defined && s.binding != STB_LOCAL && !s.name.empty()) exported.insert(s.name);
    }
    EXPECT_EQ(exported, std::set<std::string>{"getVelmoraPlugin"});
}

TEST(BalancerPluginLibrary, LoadingRunsNoCodeOfOurs)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer adds start-up functions of its own to every library";
#endif
    ElfImage image;
    ASSERT_TRUE(readElf(BALANCER_PLUGIN_PATH, image)) << image.error;
    ASSERT_FALSE(image.symbols.empty()) << "the library is stripped; nothing to check against";
    for (const ElfSymbol& s : image.symbols) {
        EXPECT_NE(s.name.rfind("_GLOBAL__sub_I_", 0), 0u) << "static initialiser " << s.name;
    }
    // Every start-up entry is the toolchain's own (crtbegin's frame_dummy), none a
    // constructor of a static object of ours.
    for (Elf64_Addr entry : image.initArray) {
        std::string name = "<unknown>";
        for (const ElfSymbol& s : image.symbols) {
            if (s.type == STT_FUNC && s.value == entry) name = s.name;
        }
        EXPECT_EQ(name, "frame_dummy") << "start-up entry at 0x" << std::hex << entry;
    }
}

// ---- The plug-in through the host's loader and the motion generation tool bar. ----

class BalancerPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bar->setPreInitialDuration(0.0);
        bar->setPostFinalDuration(0.0);
        bar->setTimeBarRangeOnly(false);
        TimeBar::instance()->setFrameRate(100.0);
        mv->clear();
        plugin = loader.load(BALANCER_PLUGIN_PATH);
        ASSERT_NE(plugin, nullptr) << loader.errorString().toStdString();
    }
    void TearDown() override { mv->clear(); }

    BodyMotionGenerationBar* bar = BodyMotionGenerationBar::instance();
    MessageView* mv = MessageView::mainInstance();
    PluginLoader loader;
    Plugin* plugin = nullptr;
    test::StandingRobot robot = test::makeStandingRobot();
    test::StandingPoseProvider provider{robot, 0.0, 1.0};
};

TEST_F(BalancerPluginTest, NameDependencyAndDescription)
{
    EXPECT_EQ(plugin->name(), "Balancer");
    EXPECT_EQ(plugin->dependencies(), std::vector<std::string>{"PoseSeq"});
    const QStringList lines = plugin->description().split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], "Balancer Plugin Version 1.0.0");
    EXPECT_EQ(lines[1], "");
    EXPECT_FALSE(lines[2].isEmpty()); // the about text follows the empty line
    EXPECT_TRUE(plugin->description().endsWith("\n"));
}

TEST_F(BalancerPluginTest, RegistersItsHookAndAPanelWithTheDefaults)
{
    ASSERT_TRUE(bar->hasBalancer());
    QWidget* panel = bar->balancerPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->parentWidget(), nullptr);
    const QList<QLabel*> labels = panel->findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_EQ(labels.front()->text(), "Balancer");
    EXPECT_EQ(panel->findChildren<QDoubleSpinBox*>().size(), 5);
    ASSERT_EQ(panel->findChildren<QSpinBox*>().size(), 1);
    EXPECT_EQ(panel->findChildren<QSpinBox*>().front()->value(), 2);
}

TEST_F(BalancerPluginTest, GeneratesAMotionThroughTheToolBarAndShowsTheOutcome)
{
    BodyMotionItemPtr item = new BodyMotionItem;
    int updates = 0;
    item->sigUpdated().connect([&updates] { ++updates; });
    ASSERT_TRUE(bar->generateBodyMotion(robot.body, &provider, item));
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(item->motion()->numFrames(), 101); // 0 … 1 s at 100 frames/s
    EXPECT_TRUE(mv->text().startsWith("Applying the waist balance filter with 2 iterations ... OK ! ("))
        << mv->text().toStdString();
    EXPECT_TRUE(mv->text().endsWith(" [s] consumed.)\n")) << mv->text().toStdString();
    // The hook flushed the start; the tool bar flushed the outcome.
    EXPECT_EQ(mv->numFlushes(), 2);
    EXPECT_TRUE(mv->pendingText().isEmpty());
}

TEST_F(BalancerPluginTest, FinalizeWithdrawsTheHookSoLaterRequestsNeverReachTheBalancer)
{
    ASSERT_TRUE(loader.unload("Balancer"));
    EXPECT_EQ(loader.numPlugins(), 0);
    EXPECT_FALSE(bar->hasBalancer());
    EXPECT_EQ(bar->balancerPanel(), nullptr);

    BodyMotionItemPtr item = new BodyMotionItem;
    EXPECT_FALSE(bar->generateBodyMotion(robot.body, &provider, item));
    EXPECT_EQ(mv->text().toStdString(), "No balancer is installed; the body motion was not generated.\n");
    EXPECT_EQ(item->motion()->numFrames(), 0);
}

TEST_F(BalancerPluginTest, LoadsAgainAfterUnloadingWithFreshDefaults)
{
    bar->balancerPanel()->findChildren<QSpinBox*>().front()->setValue(7);
    ASSERT_TRUE(loader.unload("Balancer"));
    plugin = loader.load(BALANCER_PLUGIN_PATH);
    ASSERT_NE(plugin, nullptr) << loader.errorString().toStdString();
    ASSERT_NE(bar->balancerPanel(), nullptr);
    EXPECT_EQ(bar->balancerPanel()->findChildren<QSpinBox*>().front()->value(), 2);
    BodyMotionItemPtr item = new BodyMotionItem;
    EXPECT_TRUE(bar->generateBodyMotion(robot.body, &provider, item, false));
}

TEST_F(BalancerPluginTest, ASecondCopyIsRefusedAndTheFirstKeepsWorking)
{
    QWidget* panel = bar->balancerPanel();
    EXPECT_EQ(loader.load(BALANCER_PLUGIN_PATH), nullptr);
    EXPECT_EQ(loader.errorString().toStdString(),
              "Cannot load plug-in \"Balancer\" (" BALANCER_PLUGIN_PATH
              "): a plug-in of that name is already loaded.");
    // The refused object was never initialised, so it touched neither the hook nor the panel.
    EXPECT_EQ(bar->balancerPanel(), panel);
    BodyMotionItemPtr item = new BodyMotionItem;
    EXPECT_TRUE(bar->generateBodyMotion(robot.body, &provider, item, false));
}

TEST_F(BalancerPluginTest, AFailedRunIsReportedThroughTheToolBar)
{
    test::StandingPoseProvider tooShort{robot, 0.0, 0.004}; // two frames at most: refused
    BodyMotionItemPtr item = new BodyMotionItem;
    EXPECT_FALSE(bar->generateBodyMotion(robot.body, &tooShort, item));
    EXPECT_EQ(mv->text().toStdString(),
              "Applying the waist balance filter with 2 iterations ... failed.\nthe run filters 1 frames (0 s to 0.004 s at 100 frames/s), fewer than 3\n");
}

}  // namespace
