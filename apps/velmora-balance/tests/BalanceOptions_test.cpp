// The command's flags: parsing, and the panel values' ranges and defaults against the panel
// that the real plug-in installs (so --help and the checks cannot drift from the panel).
#include <string>
#include <vector>
#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <gtest/gtest.h>
#include "apps/common/HostSession.h"
#include "apps/velmora-balance/Options.h"
#include "host/gui/BodyMotionGenerationBar.h"
#include "host/gui/PluginLoader.h"
#include "tests/support/QtTestEnvironment.h"

namespace {

using namespace vlm;
using namespace vlm::apps;

TEST(BalanceOptions, DefaultsAreThePanelsAndTheBarsAndTheWalkingSample)
{
    BalanceOptions o;
    std::string error;
    ASSERT_EQ(parseBalanceOptions({}, "/data", o, &error), ParseResult::Run) << error;
    EXPECT_EQ(o.robotPath, "/data/humanoid.urdf");
    EXPECT_EQ(o.motionPath, "/data/motions/walk.yaml");
    EXPECT_EQ(o.outputPath, "walk-balanced.csv");
    EXPECT_EQ(o.plotPath, "");
    EXPECT_FALSE(o.convergence);
    const PanelSettings panel;
    EXPECT_EQ(o.panel.numIterations, panel.numIterations);
    EXPECT_EQ(o.panel.boundarySmootherType, 2);
    EXPECT_EQ(o.panel.gravity, 9.8);
    EXPECT_EQ(o.bar.frameRate, 100.0);
    EXPECT_EQ(o.bar.preInitialDuration, BodyMotionGenerationBar().preInitialDuration());
    EXPECT_EQ(o.bar.postFinalDuration, BodyMotionGenerationBar().postFinalDuration());
    EXPECT_FALSE(o.bar.timeBarRangeOnly);
    EXPECT_FALSE(o.bar.se3);
}

TEST(BalanceOptions, EveryFlagSetsItsValueInBothSpellings)
{
    BalanceOptions o;
    std::string error;
    const std::vector<std::string> args = {
        "--robot", "r.urdf", "--motion=m/sway.yaml", "--plot", "z.png", "--plugin=p.so",
        "--convergence", "--starting-margin", "0.3", "--iterations=5", "--plain-initial",
        "--boundary-condition", "zero-velocity", "--boundary-smoother=cubic",
        "--smoother-time", "1.5", "--cm-adjustment", "--transition-time=0.1",
        "--gravity", "1.62", "--time-ratio=2.5", "--frame-rate", "250", "--pre-initial=0",
        "--post-final", "2.5", "--time-range", "0.5:3", "--se3"};
    ASSERT_EQ(parseBalanceOptions(args, "/data", o, &error), ParseResult::Run) << error;
    EXPECT_EQ(o.robotPath, "r.urdf");
    EXPECT_EQ(o.motionPath, "m/sway.yaml");
    EXPECT_EQ(o.outputPath, "sway-balanced.csv"); // named after the motion, in the current folder
    EXPECT_EQ(o.plotPath, "z.png");
    EXPECT_EQ(o.pluginPath, "p.so");
    EXPECT_TRUE(o.convergence);
    EXPECT_EQ(o.panel.startingMargin, 0.3);
    EXPECT_EQ(o.panel.numIterations, 5);
    EXPECT_TRUE(o.panel.plainInitial);
    EXPECT_EQ(o.panel.boundaryConditionType, 1);
    EXPECT_EQ(o.panel.boundarySmootherType, 1);
    EXPECT_EQ(o.panel.boundarySmootherTime, 1.5);
    EXPECT_TRUE(o.panel.boundaryCmAdjustment);
    EXPECT_EQ(o.panel.boundaryCmAdjustmentTransitionTime, 0.1);
    EXPECT_EQ(o.panel.gravity, 1.62);
    EXPECT_EQ(o.panel.dynamicsTimeRatio, 2.5);
    EXPECT_EQ(o.bar.frameRate, 250.0);
    EXPECT_EQ(o.bar.preInitialDuration, 0.0);
    EXPECT_EQ(o.bar.postFinalDuration, 2.5);
    EXPECT_TRUE(o.bar.timeBarRangeOnly);
    EXPECT_EQ(o.bar.timeBarMin, 0.5);
    EXPECT_EQ(o.bar.timeBarMax, 3.0);
    EXPECT_TRUE(o.bar.se3);
}

// The ends of every range are accepted; a step beyond them is not.
TEST(BalanceOptions, RangeEndsAreInsideAndBeyondThemIsRefused)
{
    for (const BalancerSetting& setting : balancerSettings()) {
        const SettingSpec& r = setting.rule;
        if (r.kind == SettingKind::Switch || r.kind == SettingKind::Choice) continue;
        const double step = r.decimals == 0 ? 1.0 : std::pow(10.0, -r.decimals);
        for (const double v : {r.min, r.max, r.min - step, r.max + step}) {
            BalanceOptions o;
            std::string error;
            const std::string text = QString::number(v, 'f', r.decimals).toStdString();
            const bool inside = v >= r.min && v <= r.max;
            EXPECT_EQ(parseBalanceOptions({std::string("--") + r.key, text}, "/d", o, &error),
                      inside ? ParseResult::Run : ParseResult::Error)
                << r.key << " " << text << ": " << error;
            if (!inside) {
                EXPECT_NE(error.find("is out of range"), std::string::npos) << error;
            }
        }
    }
}

// Both programs share one definition of the options: the studio takes the same values and
// refuses the same ones, with the same words.
TEST(BalanceOptions, TheSharedOptionsAcceptAndRefuseAlikeInBothPrograms)
{
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--frame-rate", "99.5"},
                                              {"--gravity", "0"},
                                              {"--boundary-smoother", "septic"},
                                              {"--frame-rate", "250"},
                                              {"--time-range", "1:3"},
                                              {"--friction", "0.5"},
                                              {"--friction", "11"}}) {
        BalanceOptions balance;
        std::string balanceError;
        const ParseResult b = parseBalanceOptions(args, "/d", balance, &balanceError);
        CLI::App studio("studio");
        CommonOptions common;
        addCommonOptions(studio, common, "r", "m");
        std::string studioError;
        const ParseResult s = parseCommandLine(studio, args, &studioError);
        EXPECT_EQ(b, s) << args[0] << " " << args[1];
        EXPECT_EQ(balanceError, studioError);
        if (b == ParseResult::Run) {
            EXPECT_EQ(balance.bar.frameRate, common.bar.frameRate);
            EXPECT_EQ(balance.bar.timeBarMin, common.bar.timeBarMin);
            EXPECT_EQ(balance.friction, common.friction);
        }
    }
}

TEST(BalanceOptions, HelpIsAskedForAnywhere)
{
    BalanceOptions o;
    EXPECT_EQ(parseBalanceOptions({"--gravity", "3", "-h"}, "/d", o, nullptr), ParseResult::Help);
    EXPECT_EQ(parseBalanceOptions({"--help", "--bogus"}, "/d", o, nullptr), ParseResult::Help);
}

TEST(BalanceOptions, SwitchesTakeNoValue)
{
    BalanceOptions o;
    std::string error;
    EXPECT_EQ(parseBalanceOptions({"--se3=yes"}, "/d", o, &error), ParseResult::Error);
    EXPECT_EQ(error, "--se3 takes no value");
}

// The real plug-in, loaded as the command loads it; its panel is the reference.
class PanelOfThePlugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(loadBalancerPlugin(loader, BALANCER_PLUGIN_PATH, &error)) << error;
        panel = BodyMotionGenerationBar::instance()->balancerPanel();
        ASSERT_NE(panel, nullptr);
    }
    PluginLoader loader;
    QWidget* panel = nullptr;
};

TEST_F(PanelOfThePlugin, FlagRangesDecimalsAndDefaultsAreThePanels)
{
    for (const BalancerSetting& setting : balancerSettings()) {
        const SettingSpec& r = setting.rule;
        SCOPED_TRACE(r.key);
        QWidget* w = panel->findChild<QWidget*>(QString::fromLatin1(setting.widget));
        ASSERT_NE(w, nullptr) << setting.widget;
        if (auto* spin = qobject_cast<QDoubleSpinBox*>(w)) {
            EXPECT_EQ(spin->minimum(), r.min);
            EXPECT_EQ(spin->maximum(), r.max);
            EXPECT_EQ(spin->decimals(), r.decimals);
            EXPECT_EQ(spin->value(), r.defaultValue);
        } else if (auto* ispin = qobject_cast<QSpinBox*>(w)) {
            EXPECT_EQ(ispin->minimum(), r.min);
            EXPECT_EQ(ispin->maximum(), r.max);
            EXPECT_EQ(r.decimals, 0);
            EXPECT_EQ(ispin->value(), r.defaultValue);
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            EXPECT_EQ(combo->count() - 1, r.max);
            EXPECT_EQ(combo->currentIndex(), r.defaultValue);
        } else if (auto* check = qobject_cast<QAbstractButton*>(w)) {
            EXPECT_EQ(check->isChecked() ? 1.0 : 0.0, r.defaultValue);
        } else {
            ADD_FAILURE() << "unexpected widget type";
        }
    }
    // And the settings' own defaults are what the fresh panel holds.
    PanelSettings read;
    std::string error;
    ASSERT_TRUE(readPanel(*panel, read, &error)) << error;
    const PanelSettings defaults;
    EXPECT_EQ(read.startingMargin, defaults.startingMargin);
    EXPECT_EQ(read.numIterations, defaults.numIterations);
    EXPECT_EQ(read.plainInitial, defaults.plainInitial);
    EXPECT_EQ(read.boundaryConditionType, defaults.boundaryConditionType);
    EXPECT_EQ(read.boundarySmootherType, defaults.boundarySmootherType);
    EXPECT_EQ(read.boundarySmootherTime, defaults.boundarySmootherTime);
    EXPECT_EQ(read.boundaryCmAdjustment, defaults.boundaryCmAdjustment);
    EXPECT_EQ(read.boundaryCmAdjustmentTransitionTime, defaults.boundaryCmAdjustmentTransitionTime);
    EXPECT_EQ(read.gravity, defaults.gravity);
    EXPECT_EQ(read.dynamicsTimeRatio, defaults.dynamicsTimeRatio);
}

TEST_F(PanelOfThePlugin, WrittenSettingsReadBackAndValuesThePanelCannotHoldAreRefused)
{
    PanelSettings s;
    s.startingMargin = 0.2;
    s.numIterations = 7;
    s.plainInitial = true;
    s.boundaryConditionType = 1;
    s.boundarySmootherType = 0;
    s.boundarySmootherTime = 2.5;
    s.boundaryCmAdjustment = true;
    s.boundaryCmAdjustmentTransitionTime = 0.7;
    s.gravity = 3.71;
    s.dynamicsTimeRatio = 0.5;
    std::string error;
    ASSERT_TRUE(writePanel(*panel, s, &error)) << error;
    PanelSettings read;
    ASSERT_TRUE(readPanel(*panel, read, &error)) << error;
    EXPECT_EQ(read.startingMargin, 0.2);
    EXPECT_EQ(read.numIterations, 7);
    EXPECT_TRUE(read.plainInitial);
    EXPECT_EQ(read.boundaryConditionType, 1);
    EXPECT_EQ(read.boundarySmootherType, 0);
    EXPECT_EQ(read.boundarySmootherTime, 2.5);
    EXPECT_TRUE(read.boundaryCmAdjustment);
    EXPECT_EQ(read.boundaryCmAdjustmentTransitionTime, 0.7);
    EXPECT_EQ(read.gravity, 3.71);
    EXPECT_EQ(read.dynamicsTimeRatio, 0.5);

    PanelSettings clipped;
    clipped.gravity = 120.0; // beyond the spin box's 99.99
    EXPECT_FALSE(writePanel(*panel, clipped, &error));
    EXPECT_NE(error.find("gravitySpin"), std::string::npos) << error;
    PanelSettings rounded;
    rounded.boundarySmootherTime = 0.55; // the spin box holds one decimal
    EXPECT_FALSE(writePanel(*panel, rounded, &error));
    EXPECT_NE(error.find("boundarySmootherTimeSpin"), std::string::npos) << error;
    PanelSettings noSuchItem;
    noSuchItem.boundarySmootherType = 3;
    EXPECT_FALSE(writePanel(*panel, noSuchItem, &error));
}

TEST(PanelSettingsOfAnotherWidget, AreRefusedByName)
{
    QWidget notThePanel;
    PanelSettings s;
    std::string error;
    EXPECT_FALSE(readPanel(notThePanel, s, &error));
    EXPECT_NE(error.find("has no value widget"), std::string::npos) << error;
    EXPECT_FALSE(writePanel(notThePanel, s, &error));
}

}  // namespace
