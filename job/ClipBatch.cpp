#include "job/ClipBatch.h"
#include <algorithm>
#include <cctype>
#include "host/trajectory/DenseMotion.h"

namespace vlm::apps {

namespace {

std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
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

ClipPaths clipPaths(const std::string& outputDir, const std::string& clip)
{
    ClipPaths p;
    const std::size_t slash = clip.rfind('/');
    p.name = clip.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::size_t dot = p.name.rfind('.');
    if (dot != std::string::npos && dot > 0) p.name.erase(dot);
    const std::string stem = (outputDir.empty() ? std::string(".") : outputDir) + "/" + p.name;
    p.csv = stem + "-balanced.csv";
    p.json = stem + "-balanced.json";
    p.report = stem + ".html";
    return p;
}

bool runClipText(const ClipRobotPtr& robot, const std::string& clip, const std::string& text,
                 const RunRequest& request, const MotionReadOptions& read, WaistBalancer& balancer,
                 MotionJob& job, RunResult& run, std::string* error, RunFailure* why)
{
    if (!loadClipText(robot, text, clip, motionFileKind(clip, text), job, error, read)) {
        if (why) *why = RunFailure::BadInput;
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
    if ((slots.csv = files.add(paths.csv, inputs, error)) < 0) return false;
    if (report && (slots.report = files.add(paths.report, inputs, error)) < 0) return false;
    if ((slots.json = files.add(paths.json, inputs, error)) < 0) return false;
    return writeRunFiles(files, slots, job, run, meshPaths, 1, error, summaryJson);
}

}  // namespace vlm::apps
