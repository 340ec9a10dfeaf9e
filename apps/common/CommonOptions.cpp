#include "apps/common/CommonOptions.h"
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <regex>
#include "job/PhysicsRun.h"
#include "host/trajectory/NumPyMotion.h"

namespace vlm::apps {

namespace {

// "--gravity G" and its help: what it is [unit], then its range and default on a second line.
std::string helpOf(const SettingSpec& s)
{
    std::string text = s.help;
    if (*s.unit) text += std::string(" [") + s.unit + "]";
    text += "\n";
    if (s.kind == SettingKind::Choice) {
        text += settingRangeText(s) + "; ";
    } else if (s.kind != SettingKind::Switch) {
        text += "range " + formatSettingNumber(s.min) + " to " + formatSettingNumber(s.max) + "; ";
    }
    return text + "default " + settingDefaultText(s);
}

const char* metavarOf(const SettingSpec& s)
{
    if (s.kind == SettingKind::Choice) return "TYPE";
    if (std::string(s.unit) == "deg") return "DEG";
    if (std::string(s.unit) == "frames/s") return "F";
    if (s.kind == SettingKind::Count) return "N";
    if (std::string(s.unit) == "s") return "S";
    if (std::string(s.unit) == "m/s^2") return "G";
    if (std::string(s.unit) == "mm") return "MM";
    return "R";
}

// A value of `rule` from the text of option `--key`: a number (or a choice's name) that the
// owner's rule accepts.
double settingValue(const SettingSpec& rule, const std::string& text)
{
    const std::string option = std::string("--") + rule.key;
    if (rule.kind == SettingKind::Choice) {
        for (std::size_t i = 0; i < rule.choices.size(); ++i) {
            if (text == rule.choices[i]) return static_cast<double>(i);
        }
        std::string list;
        for (const char* c : rule.choices) list += (list.empty() ? "" : ", ") + std::string(c);
        throw CLI::ValidationError(option + ": \"" + text + "\" is not one of " + list);
    }
    double v = 0.0;
    if (rule.kind == SettingKind::Count) {
        errno = 0;
        char* end = nullptr;
        const long n = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE) {
            throw CLI::ValidationError(option + ": \"" + text + "\" is not a whole number");
        }
        v = static_cast<double>(n);
    } else {
        v = parseNumberOption(option, text);
    }
    std::string error;
    if (!checkSetting(rule, v, &error, text)) throw CLI::ValidationError(option + " " + error);
    return v;
}

template <typename Store>
void addSetting(CLI::App& app, const SettingSpec& rule, const std::string& group, Store store)
{
    const std::string name = std::string("--") + rule.key;
    if (rule.kind == SettingKind::Switch) {
        app.add_flag_callback(name, [store] { store(1.0); }, helpOf(rule))
            ->group(group)
            ->disable_flag_override();
        return;
    }
    app.add_option_function<std::string>(
           name, [rule, store](const std::string& text) { store(settingValue(rule, text)); },
           helpOf(rule))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->type_name(metavarOf(rule))
        ->group(group);
}

// The options of a dense motion (docs/motion-dense.md); defaults from the reader's and the
// provider's own option structs, checked by the provider's checkOptions after parsing.
void addDenseMotionOptions(CLI::App& app, MotionReadOptions& m)
{
    const std::string group = "Dense motions (CSV, NumPy; docs/motion-dense.md)";
    const DenseReadOptions read;
    const DenseMotionProviderOptions provider;
    auto number = [&](const char* name, const std::string& help, auto store) {
        const std::string option = std::string("--") + name;
        app.add_option_function<std::string>(
               option, [option, store](const std::string& v) { store(parseNumberOption(option, v)); }, help)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
            ->type_name("X")
            ->group(group);
    };
    number("fps", "frame rate of a motion that gives none (headerless CSV, NumPy files without\n"
                  "a rate) [frames/s]; default " + formatSettingNumber(read.frameRate),
           [&m](double v) {
               if (!(v > 0.0 && v <= kMaxDenseFrameRate)) {
                   throw CLI::ValidationError("--fps " + formatSettingNumber(v) + " is out of range: above 0 to " +
                                              formatSettingNumber(kMaxDenseFrameRate) + " frames/s");
               }
               m.dense.frameRate = v;
               m.dense.frameRateGiven = true;
           });
    app.add_option_function<std::string>(
           "--quaternion",
           [&m](const std::string& v) {
               if (v == "xyzw") m.dense.quaternionOrder = QuaternionOrder::Xyzw;
               else if (v == "wxyz") m.dense.quaternionOrder = QuaternionOrder::Wxyz;
               else throw CLI::ValidationError("--quaternion: \"" + v + "\" is not one of xyzw, wxyz");
               m.dense.quaternionOrderGiven = true;
           },
           "order of the root quaternion in a headerless motion, or instead of a NumPy layout's own\n"
           "one of xyzw, wxyz; default xyzw (NumPy: the layout's)")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->type_name("ORDER")
        ->group(group);
    app.add_option_function<std::string>(
           "--motion-keys",
           [&m](const std::string& v) {
               std::string error;
               if (!parseMotionKeys(v, m.dense.keys, &error)) throw CLI::ValidationError(error);
           },
           "the arrays of a NumPy motion of another layout: qpos=NAME[:ORDER], or\n"
           "position=NAME,quaternion=NAME[:ORDER],joints=NAME; and rate=NAME, names=NAME\n"
           "(ORDER xyzw or wxyz, default xyzw); default: the layout told by the names")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->type_name("KEYS")
        ->group(group);
    number("contact-height", "a foot is in contact within this height of the floor [m]\ndefault " +
                                 formatSettingNumber(provider.contacts.heightThreshold),
           [&m](double v) { m.provider.contacts.heightThreshold = v; });
    number("contact-speed", "... and below this speed [m/s]\ndefault " +
                                formatSettingNumber(provider.contacts.speedThreshold),
           [&m](double v) { m.provider.contacts.speedThreshold = v; });
    number("contact-min-duration", "shorter contacts and gaps are filtered out [s]\ndefault " +
                                       formatSettingNumber(provider.contacts.minPhaseDuration),
           [&m](double v) { m.provider.contacts.minPhaseDuration = v; });
    number("floor-height", "height of the floor [m]\ndefault the lowest sole of the motion",
           [&m](double v) { m.provider.contacts.floorHeight = v; });
    number("filter-time", "low-pass of the recording, standard deviation [s]; 0 for none\ndefault " +
                              formatSettingNumber(provider.filterTime),
           [&m](double v) { m.provider.filterTime = v; });
    app.add_option_function<std::string>(
           "--feet",
           [&m](const std::string& v) {
               m.provider.feet.clear();
               std::size_t from = 0;
               while (from <= v.size()) {
                   const std::size_t comma = std::min(v.find(',', from), v.size());
                   if (comma > from) m.provider.feet.push_back(v.substr(from, comma - from));
                   from = comma + 1;
               }
           },
           "the foot links, comma-separated\ndefault the file's contact columns, else the lowest soles")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->type_name("A,B")
        ->group(group);
    app.add_option_function<std::vector<std::string>>(
           "--sole",
           [&m](const std::vector<std::string>& values) {
               for (const std::string& v : values) {
                   SoleOption sole;
                   std::string error;
                   if (!parseSoleOption(v, sole, &error)) throw CLI::ValidationError("--sole " + error);
                   m.soles.push_back(sole);
               }
           },
           "a link's sole by hand, a LENGTH x WIDTH rectangle along the link's x and y, centred\n"
           "at X, Y, Z in its coordinates [m]; once per link, for key poses too (over the file's)\n"
           "default the convex hull of the lowest points of the link's collision shapes")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false)
        ->type_name("LINK=L,W[,X,Y[,Z]]")
        ->group(group);
}

}  // namespace

double parseNumberOption(const std::string& option, const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v)) {
        throw CLI::ValidationError(option + ": \"" + text + "\" is not a number");
    }
    return v;
}

const char* versionText() { return VELMORA_VERSION; }

std::string defaultDataDir()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path installed = exe.parent_path().parent_path() / "share/velmora/data";
        if (std::filesystem::is_regular_file(installed / "humanoid.urdf", ec)) return installed.string();
    }
    return VELMORA_SOURCE_DATA_DIR;
}

void addCommonOptions(CLI::App& app, CommonOptions& o, const std::string& robotDefault,
                      const std::string& motionDefault)
{
    const std::string files = "Files and reports";
    auto path = [](std::string& target, const char* option) {
        return [&target, option](const std::string& v) {
            if (v.empty()) throw CLI::ValidationError(std::string(option) + ": the file name is empty");
            target = v;
        };
    };
    app.add_option_function<std::string>("--robot", path(o.robotPath, "--robot"),
                                         "robot model (URDF or MJCF)\ndefault " + robotDefault)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->type_name("FILE")
        ->group(files);
    app.add_option_function<std::string>("--motion", path(o.motionPath, "--motion"),
                                         "motion: key poses (.yaml, docs/motion-format.md) or a dense trajectory\n(.csv, .npy, .npz; docs/motion-dense.md); default " +
                                             motionDefault)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->type_name("FILE")
        ->group(files);
    app.add_option_function<std::string>("--plugin", path(o.pluginPath, "--plugin"),
                                         "the Balancer plug-in library\ndefault "
                                         "$VELMORA_BALANCER_PLUGIN, else beside the program")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->type_name("FILE")
        ->group(files);

    // Options given more than once take a list: a function of one value would see only the first.
    app.add_option_function<std::vector<std::string>>(
           "--mesh-path",
           [&o](const std::vector<std::string>& v) { o.meshPaths.insert(o.meshPaths.end(), v.begin(), v.end()); },
           "a folder holding the packages that the robot's package:// mesh paths name (may be\n"
           "given more than once); searched after the robot file's folder and those above it")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false)
        ->type_name("DIR")
        ->group(files);

    const std::string panel = "The ten values of the Balancer's settings panel, defaults as on the panel";
    for (const BalancerSetting& setting : balancerSettings()) {
        const BalancerSetting* s = &setting;
        addSetting(app, setting.rule, panel, [&o, s](double v) { s->set(o.panel, v); });
    }

    const std::string bar = "The motion generation tool bar and the time bar";
    for (const GenerationSetting& setting : generationSettings()) {
        const GenerationSetting* s = &setting;
        addSetting(app, setting.rule, bar, [&o, s](double v) { s->set(o.bar, v); });
    }
    app.add_option_function<std::string>(
           "--time-range",
           [&o](const std::string& v) {
               const std::size_t colon = v.find(':');
               if (colon == std::string::npos) {
                   throw CLI::ValidationError("--time-range: \"" + v + "\" is not BEGIN:END");
               }
               const double lo = parseNumberOption("--time-range", v.substr(0, colon));
               const double hi = parseNumberOption("--time-range", v.substr(colon + 1));
               std::string error;
               if (!checkTimeRange(lo, hi, &error, v)) throw CLI::ValidationError(error);
               o.bar.timeBarRangeOnly = true;
               o.bar.timeBarMin = lo;
               o.bar.timeBarMax = hi;
           },
           "generate only this part of the motion (the time bar's range) [s]\n"
           "0 <= BEGIN < END; default the whole motion")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->type_name("BEGIN:END")
        ->group(bar);
    addDenseMotionOptions(app, o.motion);
    const std::string legs = "The legs";
    addSetting(app, waistOrientationSetting(), legs, [&o](double v) {
        const WaistOrientation w = static_cast<WaistOrientation>(static_cast<int>(v));
        o.motion.provider.waistOrientation = w;
        o.motion.keyPoses.waistOrientation = w;
    });
    addSetting(app, soleTiltToleranceSetting(), legs, [&o](double v) { o.soleTiltToleranceDeg = v; });

    const std::string checks = "The physics check";
    app.add_flag("--physics", o.physics,
                 "check the unbalanced and the balanced motion in a physics engine: inverse\n"
                 "dynamics (centre of pressure, friction, vertical force) and a simulation\n"
                 "(stays upright or falls); default off")
        ->group(checks)
        ->disable_flag_override();
    std::string engines;
    for (const std::string& name : physicsEngineNames()) engines += (engines.empty() ? "" : "|") + name;
    app.add_option_function<std::string>(
           "--physics-engine",
           [&o](const std::string& v) {
               std::string error;
               if (!parsePhysicsEngine(v, o.physicsEngine, &error)) {
                   throw CLI::ValidationError("--physics-engine " + v + ": " + error);
               }
           },
           "with --physics: " + physicsEngineHelp())
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->type_name(engines)
        ->group(checks);
    o.friction = defaultFriction();
    app.add_option_function<std::string>(
           "--friction",
           [&o](const std::string& v) {
               const double mu = parseNumberOption("--friction", v);
               if (!(mu >= 0.0 && mu <= 10.0)) {
                   throw CLI::ValidationError("--friction " + v + " is out of range: 0 to 10");
               }
               o.friction = mu;
           },
           "friction coefficient of the simulated floor (the controller variants take it\nand 0.7 of it)\nrange 0 to 10; default " +
               formatSettingNumber(defaultFriction()))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->type_name("MU")
        ->group(checks);

    // The verdict's thresholds, from their table (job/ClipMetrics.cpp).
    for (const VerdictThreshold& t : verdictThresholds()) {
        const VerdictThreshold* threshold = &t;
        addSetting(app, t.rule, "Verdicts (docs/velmora-balance.md#feasibility-metrics-and-verdicts)",
                   [&o, threshold](double v) { threshold->set(o.thresholds, v); });
    }

    // Once all are read: the dense motion's options by the provider's own rule, and what this
    // build can do.
    app.callback([&o, &app] {
        o.frameRateGiven = app.count("--frame-rate") > 0;
        std::string error;
        if (!checkOptions(o.motion.provider, &error)) throw CLI::ValidationError(error);
        std::string why;
        if (o.physics && !physicsEngineAvailable(o.physicsEngine, &why)) {
            throw CLI::ValidationError(o.physicsEngine == kDefaultPhysicsEngine ? std::string("--physics: ") + physicsUnavailable()
                                                                              : "--physics-engine " + why);
        }
    });
    app.add_flag_callback("--se3", [&o] { o.bar.se3 = true; },
                          "generate the poses of all links, not only the root's\ndefault off")
        ->group(bar)
        ->disable_flag_override();
}

void addViewOptions(CLI::App& app, view::ViewSettings& o)
{
    const std::string group = "The 3D view's picture";
    for (const view::ViewOptionRule& rule : view::viewOptionRules()) {
        const auto read = rule.read;
        if (!*rule.typeName) { // a flag
            app.add_flag_callback(rule.name, [&o, read] { read("", o, nullptr); }, rule.help)
                ->group(group)
                ->disable_flag_override();
            continue;
        }
        app.add_option_function<std::string>(
               rule.name,
               [&o, read](const std::string& v) {
                   std::string error;
                   if (!read(v, o, &error)) throw CLI::ValidationError(error);
               },
               rule.help)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
            ->type_name(rule.typeName)
            ->group(group);
    }
}

ParseResult parseCommandLine(CLI::App& app, const std::vector<std::string>& args, std::string* text)
{
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        *text = app.help();
        return ParseResult::Help;
    } catch (const CLI::CallForVersion&) {
        *text = app.version() + "\n";
        return ParseResult::Version;
    } catch (const CLI::ExtrasError& e) {
        // The first argument nobody took, in the order given (CLI11 lists them after ": ").
        const std::string what = e.what();
        const std::string listed = " " + what.substr(what.find(": ") + 2) + " ";
        std::string first;
        for (const std::string& a : args) {
            if (listed.find(" " + a + " ") != std::string::npos) {
                first = a;
                break;
            }
        }
        const std::string name = first.substr(0, first.find('='));
        *text = (name.rfind("--", 0) == 0 ? "unknown flag " + name
                                          : "unexpected argument \"" + first + "\"") +
                " (see --help)";
        return ParseResult::Error;
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        std::smatch m;
        const std::string option = std::regex_search(what, m, std::regex("--[a-z0-9-]+")) ? m.str() : "";
        if (std::regex_search(what, m, std::regex("^(\\S+) was given a disallowed flag override"))) {
            *text = "--" + m.str(1) + " takes no value";
        } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && !option.empty()) {
            // A switch given a value, or an option without its value.
            const CLI::Option* opt = app.get_option_no_throw(option);
            if (opt && opt->get_type_size() == 0) *text = option + " takes no value";
            else *text = option + " needs a value: " + option + " " + (opt ? opt->get_type_name() : "");
        } else if (dynamic_cast<const CLI::ValidationError*>(&e)) {
            *text = what;
        } else {
            *text = what + " (see --help)";
        }
        // CLI11 may wrap a callback's message in its own words ("--x: --x ..."): keep ours.
        const std::size_t doubled = text->find(option + ": " + option);
        if (!option.empty() && doubled == 0) text->erase(0, option.size() + 2);
        return ParseResult::Error;
    }
    return ParseResult::Run;
}

}  // namespace vlm::apps
