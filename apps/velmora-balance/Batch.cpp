#include "apps/velmora-balance/Batch.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <dirent.h>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <thread>
#include <nlohmann/json.hpp>
#include "host/FileText.h"
#include "host/FrameShares.h"
#include "job/BatchProgress.h"
#include "job/ClipBatch.h"
#include "job/DatasetTable.h"
#include "job/OutputFiles.h"

namespace vlm::apps {

namespace {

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

// The folder and every folder above it that is missing ("a/b/c" with "a" alone there).
bool makeFolders(const std::string& folder, std::string* error)
{
    for (std::size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        const std::string part = folder.substr(0, at);
        if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = part + ": cannot make the folder: " + systemError(errno);
            return false;
        }
        if (at == std::string::npos) break;
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = folder + ": cannot make the folder: it is a file";
        return false;
    }
    return true;
}

// A clip as the batch goes: its row once done; the summary until then.
struct ClipOutcome {
    DatasetRow row;
    std::string summaryJson;
};

// A clip whose files are written but not yet committed.
struct PendingClip {
    OutputFiles files;
    ClipOutcome* outcome = nullptr;
};

// Commits written clips on threads of their own, so that a worker goes on to its next clip while
// the files of the last ones go to disk. The clips waiting are committed as a group: their
// files closed, then all put on disk with one flush of the output folder's file system
// (syncfs) instead of one per file, then renamed into place: on disk before they are renamed,
// as a single run's files are. At most `limit` clips wait at once (each holds its files open):
// past that, add waits.
class Committer {
public:
    Committer(const std::string& folder, int threads, std::size_t limit, std::function<void(ClipOutcome&)> done)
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
            std::vector<std::string> errors(group.size());
            for (std::size_t i = 0; i < group.size(); ++i) {
                written[i] = group[i]->files.close(&errors[i], eachToDisk) ? 1 : 0;
            }
            std::string diskError;
            if (!eachToDisk && ::syncfs(folderFd_) != 0) {
                diskError = folder_ + ": cannot write the files to disk: " + systemError(errno);
            }
            for (std::size_t i = 0; i < group.size(); ++i) {
                ClipOutcome& o = *group[i]->outcome;
                bool done = written[i] && diskError.empty();
                if (written[i] && !diskError.empty()) errors[i] = diskError;
                if (done) done = group[i]->files.renameIntoPlace(&errors[i]);
                if (!done) o.row = failedDatasetRow(std::string(), std::string(), errors[i]);
                group[i].reset(); // removes what was not renamed
                done_(o);
            }
        }
    }

    std::string folder_;
    int folderFd_ = -1;
    std::size_t limit_;
    std::function<void(ClipOutcome&)> done_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<std::unique_ptr<PendingClip>> queue_;
    bool closed_ = false;
    std::vector<std::thread> threads_;
};

// What each clip of the batch is run with.
struct BatchRun {
    const BalanceOptions& opt;
    RunRequest request;
    ClipRobotPtr robot;
    bool clipReports = false; // every clip's report written with it
};

// One clip: read, its results kept when they are up to date, else run and its files written;
// the clip is returned to be committed (null when it failed or was up to date: `out` then
// complete).
std::unique_ptr<PendingClip> runOne(const BatchRun& b, const RunRequest& request, const std::string& clip,
                                    const ClipPaths& paths, bool report, WaistBalancer& balancer, ClipOutcome& out)
{
    std::string text, error;
    // Refused by its size before it is read (a dense clip larger than the memory limit allows).
    if (!readClipText(clip, b.opt.motion, text, &error)) {
        out.row = failedDatasetRow(std::string(), std::string(), error);
        return nullptr;
    }
    const std::string fingerprint = clipFingerprint(*b.robot, text, request, b.opt.motion);
    if (!b.opt.force && clipUpToDate(paths, fingerprint, report, &out.summaryJson) &&
        datasetRowFromJson(out.summaryJson, out.row)) {
        out.row.state = ClipState::UpToDate;
        struct stat st {};
        out.row.report = report && ::stat(paths.report.c_str(), &st) == 0; // a clip balanced wrote one
        std::string().swap(out.summaryJson); // its memory too: a batch keeps its rows alone
        return nullptr;
    }
    MotionJob job;
    RunResult run;
    RunFailure why = RunFailure::None;
    RunRequest rq = request;
    rq.start = std::chrono::steady_clock::now(); // the clip's own time, not the batch's
    if (!runClipText(b.robot, clip, text, rq, b.opt.motion, balancer, job, run, &error, &why)) {
        out.row = failedDatasetRow(std::string(), std::string(), error);
        return nullptr;
    }
    run.summary.fingerprint = fingerprint;
    auto pending = std::make_unique<PendingClip>();
    pending->outcome = &out;
    if (!writeClipFiles(pending->files, paths, {b.opt.robotPath, clip}, report, job, run, b.opt.meshPaths,
                        &out.summaryJson, &error)) {
        out.row = failedDatasetRow(std::string(), std::string(), error);
        return nullptr;
    }
    datasetRowFromJson(out.summaryJson, out.row);
    out.row.state = ClipState::Balanced;
    out.row.report = report && run.balanced;
    std::string().swap(out.summaryJson);
    return pending;
}

// A JSON string of the text (bytes that are not UTF-8 replaced).
std::string jsonString(const std::string& s) { return dumpJson(nlohmann::json(s), -1); }

// --json: every clip with its summary, read back from its file (so that the batch holds none).
bool writeBatchJson(const BalanceOptions& opt, const std::vector<DatasetRow>& rows, double seconds, int threads,
                    std::string* error)
{
    OutputFiles files;
    if (files.add(opt.jsonPath, {opt.robotPath}, error) < 0) return false;
    std::FILE* f = files.file(0);
    std::size_t failed = 0;
    long long frames = 0;
    std::fputs("{\n  \"clips\": [", f);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DatasetRow& r = rows[i];
        failed += r.state == ClipState::Failed ? 1 : 0;
        frames += r.state == ClipState::Balanced ? r.frames : 0;
        std::string summary = "null";
        if (r.state != ClipState::Failed) {
            std::string ignored;
            if (!readFileText(clipPathsNamed(opt.outputDir, r.name, opt.check).json, summary, &ignored)) summary = "null";
            while (!summary.empty() && (summary.back() == '\n' || summary.back() == ' ')) summary.pop_back();
        }
        const std::string entry = std::string(i ? "," : "") + "\n    {\"motion\": " + jsonString(r.clip) +
                                  ", \"name\": " + jsonString(r.name) + ", \"state\": " +
                                  jsonString(clipStateName(r.state)) + ", \"verdict\": " +
                                  jsonString(verdictName(r.verdict)) + ", \"error\": " +
                                  (r.state == ClipState::Failed ? jsonString(r.reason) : std::string("null")) +
                                  ", \"summary\": " + summary + "}";
        std::fwrite(entry.data(), 1, entry.size(), f);
    }
    const std::string tail = "\n  ],\n  \"failed\": " + std::to_string(failed) + ",\n  \"frames\": " +
                             std::to_string(frames) + ",\n  \"seconds\": " + dumpJson(nlohmann::json(seconds), -1) +
                             ",\n  \"threads\": " + std::to_string(threads) + "\n}\n";
    std::fwrite(tail.data(), 1, tail.size(), f);
    return files.commit(error);
}

bool writeText(const std::string& path, const std::string& text, const std::vector<std::string>& inputs,
               std::string* error)
{
    OutputFiles files;
    if (files.add(path, inputs, error) < 0) return false;
    if (std::fwrite(text.data(), 1, text.size(), files.file(0)) != text.size()) return files.commit(error);
    return files.commit(error);
}

}  // namespace

int runBatch(const BalanceOptions& opt, std::ostream& report)
{
    std::vector<std::string> clips;
    std::string error;
    auto badInput = [&](const std::string& what) {
        std::fprintf(stderr, "velmora-balance: %s\n", what.c_str());
        return kExitBadInput;
    };
    if (!listClips(opt.batchSource, clips, &error)) return badInput(error);
    std::vector<std::string> names;
    if (!batchClipNames(opt.outputDir, clips, opt.check, names, &error)) return badInput(error);
    // The robot once for the whole batch; every clip balances a copy of its model.
    BatchRun b{opt, runRequestOf(opt), loadClipRobot(opt.robotPath, &error, opt.meshPaths)};
    if (!b.robot) return badInput(error);
    if (!makeFolders(opt.outputDir, &error)) return badInput(error);
    removeStaleTemporaries(opt.outputDir);
    const bool pages = !opt.reportPath.empty();
    // The clips' reports are written as they run only when every clip gets one; the worst ones
    // are run again for theirs at the end, when the batch knows which they are.
    b.clipReports = pages && !opt.check && opt.clipReports < 0;
    RunRequest request = b.request;
    request.keepUnbalanced = request.keepZmp = request.keepCm = b.clipReports;
    b.request.keepUnbalanced = b.request.keepZmp = b.request.keepCm = pages;
    for (const std::string& clip : clips) {
        if (!isUtf8(clip)) {
            std::fprintf(stderr, "velmora-balance: %s: the name is not UTF-8; the JSON and the pages write it "
                                 "with U+FFFD in place of the bytes that are not\n",
                         clip.c_str());
            break; // said once
        }
    }

    const int workers = std::max(1, std::min<int>(threadsOrMachine(opt.jobs), static_cast<int>(clips.size())));
    std::vector<ClipOutcome> outcomes(clips.size());
    std::atomic<std::size_t> next{0};
    std::mutex progressMutex;
    BatchProgress progress(clips.size(), ::isatty(STDERR_FILENO) != 0, opt.quiet);
    const auto start = std::chrono::steady_clock::now();
    auto done = [&](ClipOutcome& o) {
        const std::string text = progress.clip(o.row.state, o.row.frames, o.row.reason);
        const std::lock_guard<std::mutex> lock(progressMutex);
        std::fputs(text.c_str(), stderr);
    };
    {
        // Two committing threads (they wait on the disk, not on a core); a few clips per worker
        // may wait to be committed, each with its files open, at most 64.
        Committer committer(opt.outputDir, 2, std::min<std::size_t>(4 * static_cast<std::size_t>(workers), 64), done);
        std::vector<std::thread> threads;
        for (int t = 0; t < workers; ++t) {
            threads.emplace_back([&] {
                WaistBalancer balancer; // this worker's, its buffers kept from clip to clip
                for (std::size_t i; (i = next.fetch_add(1)) < clips.size();) {
                    const ClipPaths paths = clipPathsNamed(opt.outputDir, names[i], opt.check);
                    std::unique_ptr<PendingClip> written;
                    try {
                        written = runOne(b, request, clips[i], paths, b.clipReports, balancer, outcomes[i]);
                    } catch (const std::bad_alloc&) { // the clip fails, not the batch
                        outcomes[i].row = failedDatasetRow(std::string(), std::string(), clips[i] + ": out of memory");
                    }
                    if (written) committer.add(std::move(written));
                    else done(outcomes[i]);
                }
            });
        }
        for (std::thread& t : threads) t.join();
    }
    std::fputs(progress.finish().c_str(), stderr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::vector<DatasetRow> rows;
    rows.reserve(clips.size());
    for (std::size_t i = 0; i < clips.size(); ++i) {
        rows.push_back(std::move(outcomes[i].row));
        rows.back().clip = std::move(clips[i]);
        rows.back().name = std::move(names[i]);
    }
    std::vector<ClipOutcome>().swap(outcomes);

    // The worst clips' reports, run again for them (each run is the same run, its files the
    // same files).
    if (pages && !opt.check && !b.clipReports && opt.clipReports > 0) {
        int left = opt.clipReports;
        WaistBalancer balancer;
        for (const std::size_t i : worstFirst(rows)) {
            DatasetRow& r = rows[i];
            if (r.state == ClipState::Failed) continue;
            if (left-- <= 0) break;
            ClipOutcome o;
            std::unique_ptr<PendingClip> written =
                runOne(b, b.request, r.clip, clipPathsNamed(opt.outputDir, r.name), true, balancer, o);
            if (written && !written->files.commit(&error)) {
                std::fprintf(stderr, "velmora-balance: %s\n", error.c_str());
                continue;
            }
            if (o.row.state != ClipState::Failed) r.report = o.row.report;
        }
    }

    if (!opt.quiet) report << datasetEndText(rows, seconds, workers) << std::flush;
    if (!opt.jsonPath.empty() && !writeBatchJson(opt, rows, seconds, workers, &error)) return badInput(error);
    if (!opt.metricsPath.empty()) {
        std::string csv;
        datasetCsv(rows, csv);
        if (opt.metricsPath == "-") std::fwrite(csv.data(), 1, csv.size(), stdout);
        else if (!writeText(opt.metricsPath, csv, {opt.robotPath}, &error)) return badInput(error);
    }
    if (pages) {
        std::string html;
        if (!renderDatasetPage(rows, "Dataset " + opt.batchSource, opt.check, html, &error) ||
            !writeText(opt.reportPath, html, {opt.robotPath}, &error)) {
            return badInput(error);
        }
    }
    bool failed = false, passed = true;
    for (const DatasetRow& r : rows) {
        failed = failed || r.state == ClipState::Failed;
        passed = passed && passesStrict(r, opt.check);
    }
    if (failed) return kExitRunFailed;
    return opt.strict && !passed ? kExitStrict : kExitDone;
}

}  // namespace vlm::apps
