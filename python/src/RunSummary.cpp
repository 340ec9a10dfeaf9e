#include "python/src/RunSummary.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include "host/SettingSpec.h"

namespace vlm::python {

namespace {

// A tiny writer of one JSON object: keys in the order given.
class Json {
public:
    Json& open(const char* key = nullptr) { return item(key).raw("{").begin(); }
    Json& close() { first_ = false; return raw("}"); }
    Json& num(const char* key, double v)
    {
        item(key);
        if (!std::isfinite(v)) return raw("null");
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, v); // shortest that reads back the same
        text_.append(buf, r.ptr);
        // A whole number keeps a decimal point, so that it reads back as a real number.
        if (std::find_if(buf, r.ptr, [](char c) { return c == '.' || c == 'e'; }) == r.ptr) text_ += ".0";
        return *this;
    }
    Json& integer(const char* key, long v) { return item(key).raw(std::to_string(v)); }
    Json& boolean(const char* key, bool v) { return item(key).raw(v ? "true" : "false"); }
    Json& null(const char* key) { return item(key).raw("null"); }
    Json& str(const char* key, const std::string& v)
    {
        item(key);
        quoted(v);
        return *this;
    }
    Json& pair(const char* key, double a, double b)
    {
        item(key).raw("[").begin();
        num(nullptr, a).num(nullptr, b);
        first_ = false;
        return raw("]");
    }
    std::string take() { return std::move(text_); }

private:
    Json& raw(const std::string& s) { text_ += s; return *this; }
    Json& begin() { first_ = true; return *this; }
    Json& item(const char* key)
    {
        if (!first_) text_ += ", ";
        first_ = false;
        if (key) {
            quoted(key);
            text_ += ": ";
        }
        return *this;
    }
    void quoted(const std::string& v)
    {
        text_ += '"';
        for (const char c : v) {
            if (c == '"' || c == '\\') {
                text_ += '\\';
                text_ += c;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                text_ += buf;
            } else {
                text_ += c;
            }
        }
        text_ += '"';
    }
    std::string text_;
    bool first_ = true;
};

void settings(Json& j, const BalancerSettings& s, const GenerationSettings& g)
{
    for (const BalancerSetting& b : balancerSettings()) {
        const double v = b.get(s);
        switch (b.rule.kind) {
        case SettingKind::Choice: j.str(b.rule.key, b.rule.choices[static_cast<std::size_t>(v)]); break;
        case SettingKind::Switch: j.boolean(b.rule.key, v != 0.0); break;
        case SettingKind::Count: j.integer(b.rule.key, static_cast<long>(v)); break;
        case SettingKind::Number: j.num(b.rule.key, v); break;
        }
    }
    j.num(generation::frameRate().key, g.frameRate);
    j.num(generation::preInitialDuration().key, g.preInitialDuration);
    j.num(generation::postFinalDuration().key, g.postFinalDuration);
    if (g.timeBarRangeOnly) j.pair("time-range", g.timeBarMin, g.timeBarMax);
    else j.null("time-range");
    j.boolean("se3", g.se3);
}

}  // namespace

std::string settingsJson(const BalancerSettings& s, const GenerationSettings& g)
{
    Json j;
    j.open();
    settings(j, s, g);
    j.close();
    return j.take();
}

std::string summaryJson(const RunResult& r) { return apps::formatSummaryJson(toRunSummary(r)); }

apps::RunSummary toRunSummary(const RunResult& r)
{
    // The command's summary (job/RunSummary.h): one layout for both.
    apps::RunSummary summary;
    summary.robotPath = r.robotPath;
    summary.motionPath = r.motionPath;
    summary.numJoints = static_cast<int>(r.jointNames.size());
    summary.totalMass = r.mass;
    summary.settings = r.settings;
    summary.generation = r.generation;
    summary.windows = r.windows;
    summary.unbalanced = r.before;
    summary.balanced = r.after;
    summary.margin = r.margin;
    summary.waistShift = r.waistShift;
    summary.balanceSeconds = r.balanceSeconds;
    summary.totalSeconds = r.totalSeconds;
    summary.peakMemoryMiB = apps::peakMemoryMiB();
    return summary;
}

bool writeFileAtomically(const std::string& path, const std::string& data, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error) *error = path + ": cannot write the file: " + why;
        return false;
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail("it is a folder");
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string tmp = folder + (slash == std::string::npos ? "/." : ".") + name + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return fail(std::strerror(errno));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(std::strerror(e));
        }
        done += static_cast<std::size_t>(n);
    }
    // mkstemp makes the file private: give it the mode of the file it replaces, or rw-r--r--.
    const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    if (::fchmod(fd, mode) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return fail(std::strerror(e));
    }
    return true;
}

bool balanceClip(const RobotSource& robot, const std::string& path, const std::string& text,
                 const BalancerSettings& s, const GenerationSettings& g, std::string& csv,
                 std::string& summary, int& frames, std::string* error)
{
    MotionSource motion;
    if (!loadKeyPoseMotion(robot, text, path, motion, error)) return false;
    RunResult result;
    RunFailure why = RunFailure::None;
    if (!runBalance(motion, s, g, result, error, &why, 1)) return false;
    csv = motionCsvText(result);
    summary = summaryJson(result);
    frames = result.windows.numFrames();
    return true;
}

}  // namespace vlm::python
