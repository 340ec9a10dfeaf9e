#pragma once
// The options of a picture of the 3D view, one table for every program that takes them: their
// names, what they take, their defaults and help, and how a value is read. The 3D view applies
// them (view3d/RobotView); the command lines read them from here (apps/common/CommonOptions).
#include <string>
#include <vector>

namespace vlm::view {

enum class ViewCamera { Front, Side, Top, Iso };
// What the translucent ghost beside the balanced robot plays in the picture.
enum class ViewGhost { None, Unbalanced, Simulated };

struct ViewSettings {
    int width = 0;   // [px]; 0: the view's size in the window
    int height = 0;  // [px]
    ViewCamera camera = ViewCamera::Iso;
    bool cameraGiven = false; // false: the view's own start (its iso view of the robot)
    bool follow = false;      // keep the robot's root in the middle of the picture
    bool followGiven = false; // false: the view's default for the motion (it follows travel)
    ViewGhost ghost = ViewGhost::None;
};

struct ViewSettings;

// One option of the table.
struct ViewOptionRule {
    const char* name;      // "--view-size"
    const char* typeName;  // "WxH", "NAME", "" for a flag
    const char* help;      // what it does, its choices and default
    // Reads a value into the settings (a flag's is ""); false with one line in *error.
    bool (*read)(const std::string& text, ViewSettings& out, std::string* error);
};

// The options in the order --help shows them: --view-size, --view-camera, --view-follow,
// --view-ghost.
const std::vector<ViewOptionRule>& viewOptionRules();

// The size of a picture, in pixels per side.
constexpr int kMinViewSide = 16;
constexpr int kMaxViewSide = 8192;

// The names of the choices, in the enums' order.
const std::vector<std::string>& viewCameraNames();                 // front, side, top, iso
const std::vector<std::string>& viewGhostNames();                  // none, unbalanced, simulated

// Reads a value of an option of the table into `out`; false with one line in *error that
// names the option and what it takes (e.g. "--view-size: \"12x\" is not WIDTHxHEIGHT in pixels
// (16 to 8192 each)").
bool readViewSize(const std::string& text, ViewSettings& out, std::string* error);
bool readViewCamera(const std::string& text, ViewSettings& out, std::string* error);
bool readViewGhost(const std::string& text, ViewSettings& out, std::string* error);
bool readViewFollow(const std::string& text, ViewSettings& out, std::string* error); // the flag

}  // namespace vlm::view
