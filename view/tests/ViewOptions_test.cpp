// The table of the view's picture options: every value read or refused with a line that
// names the option.
#include <gtest/gtest.h>
#include "view/ViewOptions.h"

namespace vlm::view {
namespace {

TEST(ViewOptions, ReadsSizesCamerasAndGhostsAndRefusesTheRestNamingTheOption)
{
    const struct {
        const char* text;
        bool (*read)(const std::string&, ViewSettings&, std::string*);
        bool ok;
        const char* errorPart; // in the line, when refused
    } cases[] = {
        {"800x600", readViewSize, true, ""},
        {"16X8192", readViewSize, true, ""},
        {"15x100", readViewSize, false, "--view-size: \"15x100\" is not WIDTHxHEIGHT in pixels (16 to 8192 each)"},
        {"800x", readViewSize, false, "--view-size"},
        {"x600", readViewSize, false, "--view-size"},
        {"800x600x2", readViewSize, false, "--view-size"},
        {"+800x600", readViewSize, false, "--view-size"},
        {"99999999999x1", readViewSize, false, "--view-size"},
        {"800 x 600", readViewSize, false, "--view-size"},
        {"iso", readViewCamera, true, ""},
        {"Front", readViewCamera, false, "--view-camera: \"Front\" is none of front, side, top or iso"},
        {"simulated", readViewGhost, true, ""},
        {"", readViewGhost, false, "--view-ghost: \"\" is none of none, unbalanced or simulated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ViewSettings s;
        std::string error;
        EXPECT_EQ(c.read(c.text, s, &error), c.ok);
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        if (!c.ok) {
            EXPECT_EQ(error.find('\n'), std::string::npos);
        }
    }
    ViewSettings s;
    ASSERT_TRUE(readViewSize("640x480", s, nullptr));
    EXPECT_EQ(s.width, 640);
    EXPECT_EQ(s.height, 480);
    ASSERT_TRUE(readViewCamera("top", s, nullptr));
    EXPECT_EQ(s.camera, ViewCamera::Top);
    EXPECT_TRUE(s.cameraGiven);
    ASSERT_TRUE(readViewGhost("unbalanced", s, nullptr));
    EXPECT_EQ(s.ghost, ViewGhost::Unbalanced);
    // The table names every option once, each with its help.
    ASSERT_EQ(viewOptionRules().size(), 4u);
    for (const ViewOptionRule& r : viewOptionRules()) {
        EXPECT_NE(std::string(r.help), "");
        EXPECT_TRUE(r.read) << r.name;
    }
    ViewSettings followed;
    EXPECT_TRUE(viewOptionRules()[2].read("", followed, nullptr));
    EXPECT_TRUE(followed.follow && followed.followGiven);
}

}  // namespace
}  // namespace vlm::view
