#include "host/SettingSpec.h"
#include <charconv>
#include <cmath>

namespace vlm {

std::string formatSettingNumber(double value)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

std::string settingRangeText(const SettingSpec& spec)
{
    if (spec.kind == SettingKind::Choice) {
        std::string list;
        for (const char* c : spec.choices) list += (list.empty() ? "" : ", ") + std::string(c);
        return "one of " + list;
    }
    if (spec.kind == SettingKind::Switch) return "on or off";
    std::string text = formatSettingNumber(spec.min) + " to " + formatSettingNumber(spec.max);
    if (*spec.unit) text += std::string(" ") + spec.unit;
    return text;
}

std::string settingDefaultText(const SettingSpec& spec)
{
    if (spec.kind == SettingKind::Choice) {
        const auto i = static_cast<std::size_t>(spec.defaultValue);
        return i < spec.choices.size() ? spec.choices[i] : "?";
    }
    if (spec.kind == SettingKind::Switch) return spec.defaultValue != 0.0 ? "on" : "off";
    return formatSettingNumber(spec.defaultValue);
}

bool checkSetting(const SettingSpec& spec, double value, std::string* error, const std::string& text)
{
    const std::string shown = text.empty() ? formatSettingNumber(value) : text;
    auto fail = [&](const std::string& what) {
        if (error) *error = shown + " " + what;
        return false;
    };
    if (!std::isfinite(value)) return fail("is not a finite number");
    if (value < spec.min || value > spec.max) return fail("is out of range: " + settingRangeText(spec));
    const int decimals = spec.kind == SettingKind::Number ? spec.decimals : 0;
    const double scaled = value * std::pow(10.0, decimals);
    // Relative to the scaled value: what decimal text conversion leaves of a whole number.
    if (std::fabs(scaled - std::round(scaled)) > 1e-9 * std::max(1.0, std::fabs(scaled))) {
        if (decimals == 0) return fail("is not a whole number");
        return fail("has more than " + std::to_string(decimals) + " decimal" +
                    (decimals == 1 ? "" : "s") + ", which the panel cannot hold");
    }
    return true;
}

}  // namespace vlm
