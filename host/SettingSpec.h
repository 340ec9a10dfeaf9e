#pragma once
// A user-settable number: its name, kind, unit, range, decimals, step and default, and the
// check every front end applies before taking a value (command line, window, Python). The
// tables of concrete settings live with their owners: the generation's in
// host/GenerationSettings.h, the balancer's in balancer/BalancerSettings.h.
#include <string>
#include <vector>
#include "host/Export.h"

namespace vlm {

enum class SettingKind {
    Number, // a real number with a fixed count of decimals
    Count,  // a whole number
    Switch, // 0 off, 1 on
    Choice, // an index into `choices`
};

struct SettingSpec {
    const char* key;                  // option name, e.g. "starting-margin"
    SettingKind kind;
    double min, max;                  // range, in `unit` (a choice: 0 … choices − 1)
    int decimals;                     // a Number's decimals; 0 otherwise
    double step;                      // a spin box's step
    double defaultValue;              // a choice: its index; a switch: 0 or 1
    const char* unit;                 // "s", "m/s^2", "frames/s" or "" for a plain number
    const char* help;                 // one line, for --help and docstrings
    std::vector<const char*> choices; // a Choice's names, index = value
};

// Whether `value` is one `rule` accepts: within its range and, for a Number, with no more
// than its decimals (a Count, Switch or Choice: a whole number). Otherwise false, with one
// line in *error that starts with the value as `text` gives it (or as formatted) and says
// what is accepted, e.g. "2 is out of range: 0 to 1 s".
VLM_HOST_EXPORT bool checkSetting(const SettingSpec& rule, double value, std::string* error,
                                  const std::string& text = std::string());

// The range as --help shows it: "0 to 1 s", "one of off, cubic, quintic".
VLM_HOST_EXPORT std::string settingRangeText(const SettingSpec& rule);
// The default as --help shows it: "0.5", "quintic", "off".
VLM_HOST_EXPORT std::string settingDefaultText(const SettingSpec& rule);
// A number as the settings print it: shortest form that reads back the same ("0.5", "9.8").
VLM_HOST_EXPORT std::string formatSettingNumber(double value);

}  // namespace vlm
