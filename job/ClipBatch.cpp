#include "job/ClipBatch.h"
#include <sys/stat.h>
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include "host/FileText.h"
#include "host/trajectory/DenseMotion.h"

namespace vlm::apps {

namespace {

std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string fileName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return path.substr(slash == std::string::npos ? 0 : slash + 1);
}

bool fileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string withoutEnding(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
}

ClipPaths pathsOfName(const std::string& outputDir, const std::string& name, bool checkOnly)
{
    ClipPaths p;
    p.name = name;
    const std::string stem = (outputDir.empty() ? std::string(".") : outputDir) + "/" + name;
    p.csv = stem + "-balanced.csv";
    p.json = stem + (checkOnly ? "-check.json" : "-balanced.json");
    p.report = stem + ".html";
    return p;
}

}  // namespace

const std::vector<std::string>& clipExtensions()
{
    static const std::vector<std::string> endings = {".yaml", ".yml", ".csv", ".npy", ".npz"};
    return endings;
}

bool isClipFile(const std::string& name)
{
    const std::string n = lower(name);
    return std::any_of(clipExtensions().begin(), clipExtensions().end(), [&](const std::string& e) {
        return n.size() > e.size() && n.compare(n.size() - e.size(), e.size(), e) == 0;
    });
}

ClipPaths clipPaths(const std::string& outputDir, const std::string& clip, bool checkOnly)
{
    return pathsOfName(outputDir, withoutEnding(fileName(clip)), checkOnly);
}

ClipPaths clipPathsNamed(const std::string& outputDir, const std::string& name, bool checkOnly)
{
    return pathsOfName(outputDir, name, checkOnly);
}

bool batchClipNames(const std::string& outputDir, const std::vector<std::string>& clips, bool checkOnly,
                    std::vector<std::string>& names, std::string* error)
{
    names.clear();
    std::map<std::string, int> stems;
    for (const std::string& clip : clips) ++stems[withoutEnding(fileName(clip))];
    std::map<std::string, std::size_t> taken; // name -> clip
    names.reserve(clips.size());
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const std::string stem = withoutEnding(fileName(clips[i]));
        const bool shared = stems[stem] > 1 || stem == kBatchIndexName;
        std::string name = shared ? fileName(clips[i]) : stem;
        const auto [at, fresh] = taken.emplace(name, i);
        if (!fresh) {
            if (error) {
                *error = clips[at->second] + " and " + clips[i] + " would both write " +
                         pathsOfName(outputDir, name, checkOnly).json + ": give the clips names of their own";
            }
            names.clear();
            return false;
        }
        names.push_back(std::move(name));
    }
    return true;
}

namespace {

// FNV-1a, 64 bits, taking the text eight bytes at a time (a clip of a dataset is read whole
// for it): a fingerprint against changes, not against anyone making them.
struct Fnv {
    std::uint64_t h = 14695981039346656037ull;
    void add(const std::string& s)
    {
        std::size_t i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            std::uint64_t word = 0;
            for (int k = 7; k >= 0; --k) word = (word << 8) | static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            h ^= word;
            h *= 1099511628211ull;
            h ^= h >> 29; // the word's high bytes reach the low ones
        }
        for (; i < s.size(); ++i) {
            h ^= static_cast<unsigned char>(s[i]);
            h *= 1099511628211ull;
        }
        // Each part ends where it ends: "ab" + "c" is not "a" + "bc".
        h ^= 0xff;
        h *= 1099511628211ull;
        const std::string length = std::to_string(s.size());
        for (const char c : length) {
            h ^= static_cast<unsigned char>(c);
            h *= 1099511628211ull;
        }
    }
    void add(double v)
    {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", v);
        add(std::string(buf));
    }
};

}  // namespace

std::string clipFingerprint(const ClipRobot& robot, const std::string& clipText, const RunRequest& rq,
                            const MotionReadOptions& read)
{
    Fnv f;
    f.add(std::string(VELMORA_VERSION));
    f.add(robot.textFingerprint.empty() ? textFingerprint(robot.urdf) : robot.textFingerprint);
    f.add(clipText);
    f.add(formatSettingsJson(rq.settings, rq.generation));
    for (const VerdictThreshold& t : verdictThresholds()) f.add(t.get(rq.thresholds));
    f.add(rq.checkOnly ? "check" : "balance");
    f.add(rq.physics ? physicsEngineName(rq.physicsEngine) : "no physics");
    f.add(rq.friction);
    f.add(rq.maxRunBytes);
    for (const std::string& m : rq.meshPaths) f.add(m);
    f.add(read.dense.frameRate);
    f.add(read.dense.quaternionOrder == QuaternionOrder::Xyzw ? "xyzw" : "wxyz");
    f.add(read.dense.keepExtraColumns ? "extras" : "no extras");
    const ContactOptions& c = read.provider.contacts;
    for (const double v : {c.heightThreshold, c.speedThreshold, c.minPhaseDuration, c.speedWindow, c.edgeTolerance}) {
        f.add(v);
    }
    f.add(c.floorHeight ? *c.floorHeight : -1e300);
    f.add(read.provider.filterTime);
    for (const std::string& foot : read.provider.feet) f.add(foot);
    f.add(static_cast<double>(static_cast<int>(read.provider.ikMethod)));
    f.add(static_cast<double>(static_cast<int>(read.keyPoses.ikMethod)));
    f.add(static_cast<double>(static_cast<int>(read.keyPoses.waistOrientation)));
    for (const SoleOption& sole : read.soles) {
        f.add(sole.link);
        for (const double v : {sole.length, sole.width, sole.hasCenter ? 1.0 : 0.0, sole.center.x(), sole.center.y(),
                               sole.hasHeight ? 1.0 : 0.0, sole.height}) {
            f.add(v);
        }
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016" PRIx64, f.h);
    return hex;
}

std::string textFingerprint(const std::string& text)
{
    Fnv f;
    f.add(text);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016" PRIx64, f.h);
    return hex;
}

bool clipUpToDate(const ClipPaths& paths, const std::string& fingerprint, bool report, std::string* summaryJson)
{
    std::string text, error;
    if (!fileExists(paths.json) || !readFileText(paths.json, text, &error)) return false;
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object() || !j.contains("fingerprint") || !j["fingerprint"].is_string() ||
        j["fingerprint"].get<std::string>() != fingerprint) {
        return false;
    }
    // A run that balanced the clip wrote its CSV.
    const bool balanced = j.contains("check") && j["check"].is_boolean() && !j["check"].get<bool>();
    if (balanced && !fileExists(paths.csv)) return false;
    if (report && balanced && !fileExists(paths.report)) return false;
    if (summaryJson) *summaryJson = std::move(text);
    return true;
}

bool runClipText(const ClipRobotPtr& robot, const std::string& clip, const std::string& text,
                 const RunRequest& request, const MotionReadOptions& read, WaistBalancer& balancer,
                 MotionJob& job, RunResult& run, std::string* error, RunFailure* why)
{
    if (!loadClipText(robot, text, clip, motionFileKind(clip, text), job, error, read)) {
        if (why) *why = RunFailure::BadInput;
        // Frames the provider refused are measured as they are: what balancing cannot remove
        // makes the clip infeasible, not failed.
        std::string refused;
        if (!job.loadError.empty() && measureRefusedMotion(job, request, run, &refused)) {
            if (why) *why = RunFailure::None;
            return true;
        }
        return false;
    }
    balancer.setNumThreads(1);
    BalancerGeneration generation(balancer, request.maxRunBytes);
    RunRequest rq = request;
    rq.threads = 1;
    return runMotion(job, generation, rq, run, error, why);
}

bool writeClipFiles(OutputFiles& files, const ClipPaths& paths, const std::vector<std::string>& inputs,
                    bool report, MotionJob& job, RunResult& run, const std::vector<std::string>& meshPaths,
                    std::string* summaryJson, std::string* error)
{
    RunFileSlots slots;
    const bool balanced = run.balanced != nullptr;
    if (balanced && (slots.csv = files.add(paths.csv, inputs, error)) < 0) return false;
    if (balanced && report && (slots.report = files.add(paths.report, inputs, error)) < 0) return false;
    if ((slots.json = files.add(paths.json, inputs, error)) < 0) return false;
    return writeRunFiles(files, slots, job, run, meshPaths, 1, error, summaryJson);
}

}  // namespace vlm::apps
