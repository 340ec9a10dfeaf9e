#include "view/ViewOptions.h"
#include <charconv>

namespace vlm::view {

namespace {

bool fail(std::string* error, const std::string& text)
{
    if (error) *error = text;
    return false;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? (i + 1 == names.size() ? " or " : ", ") : "") + names[i];
    return out;
}

bool readChoice(const char* option, const std::string& text, const std::vector<std::string>& names, int& index,
                std::string* error)
{
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (text == names[i]) {
            index = static_cast<int>(i);
            return true;
        }
    }
    return fail(error, std::string(option) + ": \"" + text + "\" is none of " + joined(names));
}

bool readSide(const char* from, const char* to, int& side)
{
    const auto r = std::from_chars(from, to, side);
    return r.ec == std::errc() && r.ptr == to && side >= kMinViewSide && side <= kMaxViewSide;
}

}  // namespace

const std::vector<std::string>& viewCameraNames()
{
    static const std::vector<std::string> names = {"front", "side", "top", "iso"};
    return names;
}

const std::vector<std::string>& viewGhostNames()
{
    static const std::vector<std::string> names = {"none", "unbalanced", "simulated"};
    return names;
}

const std::vector<ViewOptionRule>& viewOptionRules()
{
    static const std::vector<ViewOptionRule> rules = {
        {"--view-size", "WxH", "the picture's size in pixels, each side 16 to 8192\ndefault the view's size in the window",
         readViewSize},
        {"--view-camera", "NAME",
         "where the picture looks from: front, side (the robot's left), top or iso (front left, "
         "from above)\ndefault iso",
         readViewCamera},
        {"--view-follow", "", "keep the robot in the middle of the picture\ndefault on for motions that travel",
         readViewFollow},
        {"--view-ghost", "NAME",
         "the translucent robot beside the balanced one: unbalanced (the motion before "
         "balancing) or simulated (the balanced motion as the physics check simulated it; "
         "needs --physics)\ndefault none",
         readViewGhost},
    };
    return rules;
}

bool readViewSize(const std::string& text, ViewSettings& out, std::string* error)
{
    const std::size_t x = text.find_first_of("xX");
    int w = 0, h = 0;
    if (x == std::string::npos || !readSide(text.data(), text.data() + x, w) ||
        !readSide(text.data() + x + 1, text.data() + text.size(), h)) {
        return fail(error, "--view-size: \"" + text + "\" is not WIDTHxHEIGHT in pixels (" +
                               std::to_string(kMinViewSide) + " to " + std::to_string(kMaxViewSide) + " each)");
    }
    out.width = w;
    out.height = h;
    return true;
}

bool readViewCamera(const std::string& text, ViewSettings& out, std::string* error)
{
    int index = 0;
    if (!readChoice("--view-camera", text, viewCameraNames(), index, error)) return false;
    out.camera = static_cast<ViewCamera>(index);
    out.cameraGiven = true;
    return true;
}

bool readViewGhost(const std::string& text, ViewSettings& out, std::string* error)
{
    int index = 0;
    if (!readChoice("--view-ghost", text, viewGhostNames(), index, error)) return false;
    out.ghost = static_cast<ViewGhost>(index);
    return true;
}

bool readViewFollow(const std::string&, ViewSettings& out, std::string*)
{
    out.follow = out.followGiven = true;
    return true;
}

}  // namespace vlm::view
