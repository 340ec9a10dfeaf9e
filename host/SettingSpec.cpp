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

std::string settingRangeText(const SettingSpec& rule)
{
    if (rule.kind == SettingKind::Choice) {
        std::string list;
        for (const char* c : rule.choices) list += (list.empty() ? "" : ", ") + std::string(c);
        return "one of " + list;
    }
    if (rule.kind == SettingKind::Switch) return "on or off";
    std::string text = formatSettingNumber(rule.min) + " to " + formatSettingNumber(rule.max);
    if (*rule.unit) text += std::string(" ") + rule.unit;
    return text;
}

std::string settingDefaultText(const SettingSpec& rule)
{
    if (rule.kind == SettingKind::Choice) {
        const auto i = static_cast<std::size_t>(rule.defaultValue);
        return i < rule.choices.size() ? rule.choices[i] : "?";
    }
    if (rule.kind == SettingKind::Switch) return rule.defaultValue != 0.0 ? "on" : "off";
    return formatSettingNumber(rule.defaultValue);
}

bool checkSetting(const SettingSpec& rule, double value, std::string* error, const std::string& text)
{
    const std::string shown = text.empty() ? formatSettingNumber(value) : text;
    auto fail = [&](const std::string& what) {
        if (error) *error = shown + " " + what;
        return false;
    };
    if (!std::isfinite(value)) return fail("is not a finite number");
    if (value < rule.min || value > rule.max) return fail("is out of range: " + settingRangeText(rule));
    const int decimals = rule.kind == SettingKind::Number ? rule.decimals : 0;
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
