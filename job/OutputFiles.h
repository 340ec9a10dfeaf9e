#pragma once
// The files one run writes, committed together: each is written to a temporary file beside
// its target, and only when every one is complete are they all renamed into place, so that a
// failed run leaves every earlier output as it was and two runs on the same outputs leave a
// whole set of one of them (the last to rename each file; a reader between the renames may
// see a mix). A target that exists and is not a regular file (a device such as /dev/null, a
// FIFO) is written directly, never replaced; "-" is standard output. A temporary file's name
// holds the process's id, so that the next run into the folder can tell the ones a killed run
// left behind (removeStaleTemporaries).
//
// Errors are one line naming the file and what went wrong ("no space left on device").
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vlm::apps {

class OutputFiles {
public:
    OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;
    ~OutputFiles(); // removes the temporary files of a run that did not commit

    // Refuses a target that is one of `inputs` or another output of the run (after following
    // symbolic links), then opens it for writing. The index of the new output, or −1 with
    // *error set.
    int add(const std::string& path, const std::vector<std::string>& inputs, std::string* error);

    // The stream to write output i to (buffered stdio; a write that fails keeps the system's
    // reason for writeError and the commit).
    std::FILE* file(int i) const;
    // A sink that writes to output i's stream and has the system start writing a long output
    // to disk as it comes (every 64 MiB), so that the commit's flush to disk has little left
    // to wait for. Only what is written through the sink is counted.
    std::function<bool(const char* data, std::size_t size)> sink(int i);
    const std::string& path(int i) const;
    int size() const { return static_cast<int>(outputs_.size()); }
    // "PATH: cannot write the file: no space left on device" once a write to output i failed
    // (the system's reason for the first that did); empty while none has.
    std::string writeError(int i) const;
    // Output i is not written after all: its temporary file goes and the commit leaves its
    // target as it was (a device keeps what was written to it).
    void discard(int i);

    // Flushes every output to disk, then renames them all into place. False with *error when
    // any write failed; nothing is renamed then.
    bool commit(std::string* error);
    // The two steps of commit() apart, for a caller that commits the files of many runs at
    // once: close() flushes and closes every temporary file (each to disk when toDisk; else
    // the caller puts them on disk, e.g. with one syncfs for all, before renaming),
    // renameIntoPlace() then renames them into place.
    bool close(std::string* error, bool toDisk);
    bool renameIntoPlace(std::string* error);

private:
    struct Output;
    static std::FILE* openStream(Output& o, int fd);
    static std::string errorText(const Output& o);
    std::vector<std::unique_ptr<Output>> outputs_;
};

// Removes the temporary files of runs that ended without removing them (killed, or crashed):
// those in `folder` of this class's naming (".<name>.vlm<pid>-XXXXXX") whose process is gone.
// OutputFiles::add does so once per folder and process; the number removed.
int removeStaleTemporaries(const std::string& folder);

// "no such file or directory" for ENOENT, "no space left on device" for ENOSPC: strerror, lower case.
std::string systemError(int errorNumber);

}  // namespace vlm::apps
