#include "job/OutputFiles.h"
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace vlm::apps {

struct OutputFiles::Output {
    std::string path;         // as the user gave it
    std::string identity;     // what it resolves to, for the distinctness check
    std::string tempPath;     // empty when written directly
    std::FILE* file = nullptr;
    int fd = -1;              // the file's descriptor (not standard output's)
    int error = 0;            // errno of the first write that failed, 0 while none has
    bool isStdout = false;
    bool discarded = false;
    long long written = 0;       // bytes written through sink()
    long long writebackFrom = 0; // bytes whose writing to disk has not been started yet begin here
};

namespace {

bool fail(std::string* error, const std::string& what)
{
    if (error) *error = what;
    return false;
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// What a path names: its device and inode when it exists, else its resolved folder and name.
std::string identityOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        return "inode:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    char resolved[PATH_MAX];
    const std::string folder = folderOf(path);
    const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (::realpath(folder.c_str(), resolved)) return std::string("path:") + resolved + "/" + name;
    return "path:" + path;
}

// ".<name>.vlm<pid>-XXXXXX": the process id of a temporary file of ours, or 0.
long temporaryOwner(const std::string& name)
{
    if (name.size() < 14 || name[0] != '.') return 0;
    const std::size_t dash = name.size() - 7;
    if (name[dash] != '-') return 0;
    const std::size_t mark = name.rfind(".vlm", dash);
    if (mark == std::string::npos || mark == 0 || mark + 4 >= dash) return 0;
    long pid = 0;
    for (std::size_t i = mark + 4; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9' || pid > 100000000) return 0;
        pid = 10 * pid + (name[i] - '0');
    }
    return pid;
}

// Each folder once per process: the first output into it removes what killed runs left there.
void removeStaleOnce(const std::string& folder)
{
    static std::mutex mutex;
    static std::set<std::string> done;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!done.insert(folder).second) return;
    }
    removeStaleTemporaries(folder);
}

}  // namespace

int removeStaleTemporaries(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    int removed = 0;
    const long self = static_cast<long>(::getpid());
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        const long pid = temporaryOwner(name);
        if (pid <= 0 || pid == self) continue;
        // Gone: no such process (one of another user's is alive, EPERM).
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        const std::string path = folder + "/" + name;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

// The stream of an output: buffered stdio over the descriptor, whose writes keep the system's
// reason for the first one that fails (a plain stream's error flag forgets it: its later flush
// has nothing left to write and sets no errno).
std::FILE* OutputFiles::openStream(Output& o, int fd)
{
    o.fd = fd;
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
        Output& out = *static_cast<Output*>(cookie);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(out.fd, data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (out.error == 0) out.error = n < 0 ? errno : ENOSPC;
                return done > 0 ? static_cast<ssize_t>(done) : -1;
            }
            done += static_cast<std::size_t>(n);
        }
        return static_cast<ssize_t>(done);
    };
    io.close = [](void* cookie) {
        Output& out = *static_cast<Output*>(cookie);
        const int rc = ::close(out.fd);
        if (rc != 0 && out.error == 0) out.error = errno;
        out.fd = -1;
        return rc;
    };
    std::FILE* file = ::fopencookie(&o, "w", io);
    if (!file) {
        const int e = errno;
        ::close(fd);
        o.fd = -1;
        errno = e;
        return nullptr;
    }
    std::setvbuf(file, nullptr, _IOFBF, 64 * 1024);
    return file;
}

std::string OutputFiles::errorText(const Output& o)
{
    return o.path + ": cannot write the file: " + systemError(o.error ? o.error : EIO);
}

std::string systemError(int errorNumber)
{
    std::string text = std::strerror(errorNumber);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

OutputFiles::OutputFiles() = default;

OutputFiles::~OutputFiles()
{
    for (const std::unique_ptr<Output>& o : outputs_) {
        if (o->file && !o->isStdout) std::fclose(o->file);
        if (!o->tempPath.empty()) ::unlink(o->tempPath.c_str());
    }
}

int OutputFiles::add(const std::string& path, const std::vector<std::string>& inputs,
                     std::string* error)
{
    auto o = std::make_unique<Output>();
    o->path = path;
    if (path == "-") {
        for (const std::unique_ptr<Output>& other : outputs_) {
            if (other->isStdout) {
                fail(error, "-: only one output can go to standard output");
                return -1;
            }
        }
        o->isStdout = true;
        o->file = stdout;
        outputs_.push_back(std::move(o));
        return static_cast<int>(outputs_.size()) - 1;
    }
    o->identity = identityOf(path);
    for (const std::string& input : inputs) {
        if (!input.empty() && identityOf(input) == o->identity) {
            fail(error, path + ": cannot write the file: it is " + input + ", an input of this run");
            return -1;
        }
    }
    for (const std::unique_ptr<Output>& other : outputs_) {
        if (!other->isStdout && other->identity == o->identity) {
            fail(error, path + ": cannot write the file: it is also " + other->path +
                            ", another output of this run");
            return -1;
        }
    }
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        fail(error, path + ": cannot write the file: it is a folder");
        return -1;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a FIFO: written as it is, never replaced by a regular file.
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0 || !(o->file = openStream(*o, fd))) {
            fail(error, path + ": cannot write the file: " + systemError(errno));
            return -1;
        }
    } else {
        removeStaleOnce(folderOf(path));
        std::string temp = folderOf(path) + "/." +
                           path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1) +
                           ".vlm" + std::to_string(static_cast<long>(::getpid())) + "-XXXXXX";
        const int fd = ::mkstemp(temp.data());
        if (fd < 0) {
            fail(error, path + ": cannot write the file: " + systemError(errno));
            return -1;
        }
        // A new file gets the permissions a plain open would give it; a replaced one keeps its own.
        const mode_t umaskNow = ::umask(0);
        ::umask(umaskNow);
        ::fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~umaskNow));
        o->tempPath = temp;
        o->file = openStream(*o, fd);
        if (!o->file) {
            const int e = errno;
            fail(error, path + ": cannot write the file: " + systemError(e));
            return -1;
        }
    }
    outputs_.push_back(std::move(o));
    return static_cast<int>(outputs_.size()) - 1;
}

std::function<bool(const char* data, std::size_t size)> OutputFiles::sink(int i)
{
    Output* o = outputs_[static_cast<std::size_t>(i)].get();
    return [o](const char* data, std::size_t size) {
        if (!o->file) return false;
        if (std::fwrite(data, 1, size, o->file) != size) {
            if (o->isStdout && o->error == 0) o->error = errno ? errno : EIO;
            return false;
        }
        o->written += static_cast<long long>(size);
        // Only a temporary file is flushed to disk at the commit; the system is asked to start
        // on what has come so far (it returns at once) instead of being left all of it then.
        constexpr long long writebackBytes = 64LL << 20;
        if (!o->tempPath.empty() && o->written - o->writebackFrom >= writebackBytes) {
            if (std::fflush(o->file) != 0) return false;
            ::sync_file_range(o->fd, o->writebackFrom, o->written - o->writebackFrom, SYNC_FILE_RANGE_WRITE);
            o->writebackFrom = o->written;
        }
        return true;
    };
}

std::FILE* OutputFiles::file(int i) const { return outputs_[static_cast<std::size_t>(i)]->file; }
const std::string& OutputFiles::path(int i) const { return outputs_[static_cast<std::size_t>(i)]->path; }

std::string OutputFiles::writeError(int i) const
{
    const Output& o = *outputs_[static_cast<std::size_t>(i)];
    if (o.error == 0 && !(o.file && std::ferror(o.file))) return std::string();
    return errorText(o);
}

void OutputFiles::discard(int i)
{
    Output& o = *outputs_[static_cast<std::size_t>(i)];
    if (o.isStdout || o.discarded) return;
    o.discarded = true;
    if (o.tempPath.empty()) return; // a device keeps what was written to it
    if (o.file) std::fclose(o.file);
    o.file = nullptr;
    ::unlink(o.tempPath.c_str());
    o.tempPath.clear();
}

bool OutputFiles::commit(std::string* error)
{
    return close(error, true) && renameIntoPlace(error);
}

bool OutputFiles::close(std::string* error, bool toDisk)
{
    // Everything written (and on disk) first; a single failure renames nothing.
    for (const std::unique_ptr<Output>& o : outputs_) {
        if (!o->file) continue;
        errno = 0;
        if (std::fflush(o->file) != 0 || std::ferror(o->file)) {
            if (o->error == 0) o->error = errno ? errno : EIO;
            return fail(error, errorText(*o));
        }
        if (!o->tempPath.empty()) {
            if (toDisk && ::fsync(o->fd) != 0 && o->error == 0) o->error = errno;
            std::fclose(o->file);
            o->file = nullptr;
            if (o->error != 0) return fail(error, errorText(*o));
        }
    }
    return true;
}

bool OutputFiles::renameIntoPlace(std::string* error)
{
    for (const std::unique_ptr<Output>& o : outputs_) {
        if (o->tempPath.empty()) continue; // written in place, or discarded
        if (o->file) return fail(error, o->path + ": the file is not closed yet");
        if (::rename(o->tempPath.c_str(), o->path.c_str()) != 0) {
            return fail(error, o->path + ": cannot write the file: " + systemError(errno));
        }
        o->tempPath.clear();
    }
    for (const std::unique_ptr<Output>& o : outputs_) {
        if (o->file && !o->isStdout) {
            std::fclose(o->file);
            o->file = nullptr;
        }
    }
    return true;
}

}  // namespace vlm::apps
