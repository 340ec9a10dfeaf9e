#include "apps/velmora-balance/Batch.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <sstream>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <nlohmann/json.hpp>
#include "host/FileText.h"
#include "host/FrameShares.h"
#include "job/ClipBatch.h"
#include "job/OutputFiles.h"
#include "report/Report.h"

namespace vlm::apps {

namespace {

struct ClipOutcome {
    std::string clip;        // the motion file
    std::string name;        // its base name, without the extension
    enum { Done, UpToDate, Failed } state = Failed;
    std::string error;
    int frames = 0;
    double before = 0.0, after = 0.0; // largest horizontal error [m]
    bool marginKnown = false;
    double margin = 0.0;              // [m]
    int numWarnings = 0;
    std::string summaryJson;
};

// The clips: a folder's motion files (sorted), or a list file's lines (relative to the list's
// folder; blank lines and # comments left out).
bool listClips(const std::string& source, std::vector<std::string>& clips, std::string* error)
{
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) {
        *error = source + ": no such file or folder (--batch takes a folder of motions or a list of them)";
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        DIR* dir = ::opendir(source.c_str());
        if (!dir) {
            *error = source + ": cannot read the folder: " + systemError(errno);
            return false;
        }
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name[0] != '.' && isClipFile(name)) clips.push_back(source + "/" + name);
        }
        ::closedir(dir);
        std::sort(clips.begin(), clips.end());
    } else {
        std::string text;
        if (!readFileText(source, text, error)) return false;
        std::istringstream in(text);
        const std::size_t slash = source.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : source.substr(0, slash + 1);
        for (std::string line; std::getline(in, line);) {
            line.erase(0, line.find_first_not_of(" \t"));
            line.erase(line.find_last_not_of(" \t\r") + 1);
            if (line.empty() || line[0] == '#') continue;
            clips.push_back(line[0] == '/' ? line : folder + line);
        }
    }
    if (clips.empty()) {
        std::string endings;
        for (const std::string& e : clipExtensions()) endings += (endings.empty() ? "" : ", ") + e;
        *error = source + ": no motion to balance (" + endings + " files)";
        return false;
    }
    return true;
}

// Whether `output` was written after `input` changed.
bool isUpToDate(const std::string& input, const std::string& output)
{
    struct stat in {}, out {};
    if (::stat(input.c_str(), &in) != 0 || ::stat(output.c_str(), &out) != 0) return false;
    return out.st_mtim.tv_sec > in.st_mtim.tv_sec ||
           (out.st_mtim.tv_sec == in.st_mtim.tv_sec && out.st_mtim.tv_nsec > in.st_mtim.tv_nsec);
}

// A clip whose files are written but not yet committed.
struct PendingClip {
    OutputFiles files;
    ClipOutcome* outcome = nullptr;
};

// Commits written clips on threads of its own, so that a worker goes on to its next clip while
// the files of the last ones go to disk. The clips waiting are committed as a group: their
// files closed, then all put on disk with one flush of the output folder's file system
// (syncfs) instead of one per file, then renamed into place: on disk before they are renamed,
// as a single run's files are. At most `limit` clips wait at once (each holds its files open):
// past that, add waits.
class Committer {
public:
    Committer(const std::string& folder, int threads, std::size_t limit,
              std::function<void(const ClipOutcome&)> done)
        : folder_(folder), limit_(limit), done_(std::move(done))
    {
        folderFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int t = 0; t < threads; ++t) threads_.emplace_back([this] { work(); });
    }
    ~Committer()
    {
        finish();
        if (folderFd_ >= 0) ::close(folderFd_);
    }

    void add(std::unique_ptr<PendingClip> clip)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] { return queue_.size() < limit_; });
        queue_.push_back(std::move(clip));
        ready_.notify_one();
    }
    // Commits what is left and stops the threads.
    void finish()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

private:
    void work()
    {
        std::vector<std::unique_ptr<PendingClip>> group;
        std::vector<char> written;
        for (;;) {
            group.clear();
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
                if (queue_.empty()) return;
                while (!queue_.empty()) {
                    group.push_back(std::move(queue_.front()));
                    queue_.pop_front();
                }
            }
            room_.notify_all();
            // Without the folder's descriptor, each clip's files go to disk one by one.
            const bool eachToDisk = folderFd_ < 0;
            written.assign(group.size(), 0);
            for (std::size_t i = 0; i < group.size(); ++i) {
                written[i] = group[i]->files.close(&group[i]->outcome->error, eachToDisk) ? 1 : 0;
            }
            std::string diskError;
            if (!eachToDisk && ::syncfs(folderFd_) != 0) {
                diskError = folder_ + ": cannot write the files to disk: " + systemError(errno);
            }
            for (std::size_t i = 0; i < group.size(); ++i) {
                ClipOutcome& o = *group[i]->outcome;
                bool done = written[i] && diskError.empty();
                if (written[i] && !diskError.empty()) o.error = diskError;
                if (done) done = group[i]->files.renameIntoPlace(&o.error);
                if (done) o.state = ClipOutcome::Done;
                else o.frames = 0;
                group[i].reset(); // removes what was not renamed
                done_(o);
            }
        }
    }

    std::string folder_;
    int folderFd_ = -1;
    std::size_t limit_;
    std::function<void(const ClipOutcome&)> done_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<std::unique_ptr<PendingClip>> queue_;
    bool closed_ = false;
    std::vector<std::thread> threads_;
};

// One clip: read, balanced, its files written; the clip is returned to be committed (null when
// it failed or was up to date, `out` then complete).
std::unique_ptr<PendingClip> balanceOne(const BalanceOptions& opt, const RunRequest& request,
                                        const ClipRobotPtr& robot, const std::string& clip,
                                        WaistBalancer& balancer, ClipOutcome& out)
{
    out.clip = clip;
    const ClipPaths paths = clipPaths(opt.outputDir, clip);
    out.name = paths.name;
    if (!opt.force && isUpToDate(clip, paths.csv)) {
        out.state = ClipOutcome::UpToDate;
        return nullptr;
    }
    std::string text;
    MotionJob job;
    RunResult run;
    RunFailure why = RunFailure::None;
    if (!readClipText(clip, opt.motion, text, &out.error) ||
        !runClipText(robot, clip, text, request, opt.motion, balancer, job, run, &out.error, &why)) {
        return nullptr;
    }
    auto pending = std::make_unique<PendingClip>();
    pending->outcome = &out;
    if (!writeClipFiles(pending->files, paths, {opt.robotPath, clip}, !opt.reportPath.empty(), job, run,
                        opt.meshPaths, &out.summaryJson, &out.error)) {
        return nullptr;
    }
    const RunSummary& s = run.summary;
    out.frames = s.windows.numFrames();
    out.before = s.unbalanced.maxHorizontal;
    out.after = s.balanced.maxHorizontal;
    out.marginKnown = s.margin.known;
    out.margin = s.margin.min;
    out.numWarnings = s.numStrictWarnings;
    return pending;
}

}  // namespace

int runBatch(const BalanceOptions& opt, std::ostream& report)
{
    std::vector<std::string> clips;
    std::string error;
    if (!listClips(opt.batchSource, clips, &error)) {
        std::fprintf(stderr, "velmora-balance: %s\n", error.c_str());
        return kExitBadInput;
    }
    // The robot once for the whole batch; every clip balances a copy of its model.
    const ClipRobotPtr robot = loadClipRobot(opt.robotPath, &error, opt.meshPaths);
    if (!robot) {
        std::fprintf(stderr, "velmora-balance: %s\n", error.c_str());
        return kExitBadInput;
    }
    if (::mkdir(opt.outputDir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "velmora-balance: %s: cannot make the folder: %s\n", opt.outputDir.c_str(),
                     systemError(errno).c_str());
        return kExitBadInput;
    }
    const RunRequest request = runRequestOf(opt);
    const int workers = std::max(1, std::min<int>(threadsOrMachine(opt.jobs), static_cast<int>(clips.size())));
    std::vector<ClipOutcome> outcomes(clips.size());
    std::atomic<std::size_t> next{0};
    std::mutex progressMutex;
    std::size_t finished = 0;
    long long frames = 0;
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    const auto start = std::chrono::steady_clock::now();
    auto progress = [&](const ClipOutcome& o) {
        const std::lock_guard<std::mutex> lock(progressMutex);
        ++finished;
        frames += o.frames;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double eta = finished > 0 ? seconds * static_cast<double>(clips.size() - finished) /
                                              static_cast<double>(finished)
                                        : 0.0;
        if (terminal) {
            std::fprintf(stderr, "\r  %zu/%zu clips, %.0f frames/s, ETA %.0f s   ", finished, clips.size(),
                         seconds > 0.0 ? static_cast<double>(frames) / seconds : 0.0, eta);
            if (finished == clips.size()) std::fprintf(stderr, "\n");
        } else {
            std::fprintf(stderr, "[%zu/%zu] %s: %s\n", finished, clips.size(), o.clip.c_str(),
                         o.state == ClipOutcome::Done       ? "balanced"
                         : o.state == ClipOutcome::UpToDate ? "up to date"
                                                            : o.error.c_str());
        }
    };
    // As many committing threads as workers, up to 16 (they wait on the disk, not on a core);
    // a few clips per worker may wait to be committed, each with its files open, at most 64.
    Committer committer(opt.outputDir, 2, std::min<std::size_t>(4 * static_cast<std::size_t>(workers), 64),
                        progress);
    std::vector<std::thread> threads;
    for (int t = 0; t < workers; ++t) {
        threads.emplace_back([&] {
            WaistBalancer balancer; // this worker's, its buffers kept from clip to clip
            for (std::size_t i; (i = next.fetch_add(1)) < clips.size();) {
                std::unique_ptr<PendingClip> written;
                try {
                    written = balanceOne(opt, request, robot, clips[i], balancer, outcomes[i]);
                } catch (const std::bad_alloc&) { // the clip fails, not the batch
                    outcomes[i].state = ClipOutcome::Failed;
                    outcomes[i].error = clips[i] + ": out of memory";
                }
                if (written) committer.add(std::move(written));
                else progress(outcomes[i]);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    committer.finish();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The table, the JSON and the index.
    int failed = 0, warned = 0;
    char line[512];
    report << "\nClip                              state        max xy before  after [mm]  margin [mm]\n";
    for (const ClipOutcome& o : outcomes) {
        const char* state = o.state == ClipOutcome::Done ? "balanced" : o.state == ClipOutcome::UpToDate ? "up to date" : "FAILED";
        if (o.state == ClipOutcome::Failed) ++failed;
        if (o.numWarnings > 0) ++warned;
        if (o.state == ClipOutcome::Done) {
            std::snprintf(line, sizeof line, "%-33s %-12s %13.2f %6.2f %12s\n", o.name.c_str(), state,
                          1000.0 * o.before, 1000.0 * o.after,
                          o.marginKnown ? std::to_string(static_cast<int>(std::lround(1000.0 * o.margin))).c_str() : "-");
        } else {
            std::snprintf(line, sizeof line, "%-33s %-12s %s\n", o.name.c_str(), state, o.error.c_str());
        }
        report << line;
    }
    std::snprintf(line, sizeof line, "\n%zu clips, %d failed, %lld frames in %.2f s (%.0f frames/s) on %d thread%s\n",
                  clips.size(), failed, frames, seconds, seconds > 0.0 ? static_cast<double>(frames) / seconds : 0.0,
                  workers, workers == 1 ? "" : "s");
    report << line << std::flush;

    if (!opt.jsonPath.empty()) {
        nlohmann::json j = {{"clips", nlohmann::json::array()}, {"failed", failed}, {"frames", frames},
                            {"seconds", seconds}, {"threads", workers}};
        for (const ClipOutcome& o : outcomes) {
            j["clips"].push_back({{"motion", o.clip},
                                  {"state", o.state == ClipOutcome::Done ? "balanced" : o.state == ClipOutcome::UpToDate ? "up to date" : "failed"},
                                  {"error", o.error.empty() ? nlohmann::json() : nlohmann::json(o.error)},
                                  {"summary", o.summaryJson.empty() ? nlohmann::json() : nlohmann::json::parse(o.summaryJson)}});
        }
        const std::string text = j.dump(2) + "\n";
        if (opt.jsonPath == "-") {
            std::fwrite(text.data(), 1, text.size(), stdout);
        } else {
            OutputFiles files;
            if (files.add(opt.jsonPath, {opt.robotPath}, &error) < 0 ||
                std::fwrite(text.data(), 1, text.size(), files.file(0)) != text.size() || !files.commit(&error)) {
                std::fprintf(stderr, "velmora-balance: %s\n", error.c_str());
                return kExitBadInput;
            }
        }
    }
    if (!opt.reportPath.empty()) {
        std::vector<report::ReportIndexEntry> entries;
        for (const ClipOutcome& o : outcomes) {
            report::ReportIndexEntry e;
            e.clip = o.name;
            e.reportLink = o.state == ClipOutcome::Done ? o.name + ".html" : std::string();
            e.passed = o.state == ClipOutcome::Done && o.numWarnings == 0;
            e.verdict = o.state == ClipOutcome::Done ? (o.numWarnings ? "balanced, with warnings" : "balanced")
                        : o.state == ClipOutcome::UpToDate ? "up to date" : "failed: " + o.error;
            e.errorBefore = o.state == ClipOutcome::Done ? o.before : -1.0;
            e.errorAfter = o.state == ClipOutcome::Done ? o.after : -1.0;
            entries.push_back(e);
        }
        if (!report::writeReportIndex(entries, opt.outputDir + "/index.html", &error)) {
            std::fprintf(stderr, "velmora-balance: %s\n", error.c_str());
            return kExitBadInput;
        }
    }
    if (failed > 0) return kExitRunFailed;
    return opt.strict && warned > 0 ? kExitStrict : kExitDone;
}

}  // namespace vlm::apps
