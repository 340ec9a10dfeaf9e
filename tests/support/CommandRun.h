#pragma once
// Test helpers for running the velmora-balance command as a user does and reading back what it
// wrote: a process with its exit status and both output streams, a scratch folder, and the
// balanced-motion CSV turned back into a BodyMotion.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <Eigen/Geometry>
#include "host/Body.h"
#include "host/BodyMotion.h"
#include "host/EigenUtil.h"
#include "host/PoseProvider.h"
#include "host/ZmpAnalysis.h"

extern char** environ;

namespace vlm::test {

struct CommandResult {
    int exitStatus = -1; // −1 when the process did not exit normally
    std::string out;     // standard output
    std::string err;     // standard error
};

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The names in `dir`, without . and .., sorted.
inline std::vector<std::string> listDir(const std::string& dir);

// A new empty folder under the test's temporary folder, removed with its files when it goes.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag)
    {
        std::string base = ::testing::TempDir();
        if (!base.empty() && base.back() != '/') base += '/';
        std::string pattern = base + "velmora-" + tag + "-XXXXXX";
        if (const char* dir = ::mkdtemp(pattern.data())) path_ = dir;
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir()
    {
        if (path_.empty()) return;
        for (const std::string& name : listDir(path_)) ::unlink((path_ + "/" + name).c_str());
        ::rmdir(path_.c_str());
    }
    const std::string& path() const { return path_; } // empty when it could not be made

private:
    std::string path_;
};

inline std::vector<std::string> listDir(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `program` with `args`, its standard output and error captured through files in
// `scratchDir`, with QT_QPA_PLATFORM=offscreen added to this process's environment. `env`
// changes that environment further: "NAME=value" sets a variable, "NAME" removes it.
inline CommandResult runCommand(const std::string& program, const std::vector<std::string>& args,
                                const std::string& scratchDir,
                                const std::vector<std::string>& env = {})
{
    CommandResult result;
    const std::string outPath = scratchDir + "/.stdout", errPath = scratchDir + "/.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> changes{"QT_QPA_PLATFORM=offscreen"};
    changes.insert(changes.end(), env.begin(), env.end());
    auto nameOf = [](const std::string& e) { return e.substr(0, e.find('=')); };
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        const std::string name = nameOf(*e);
        if (std::none_of(changes.begin(), changes.end(),
                         [&](const std::string& c) { return nameOf(c) == name; })) {
            envStore.emplace_back(*e);
        }
    }
    for (const std::string& c : changes) {
        if (c.find('=') != std::string::npos) envStore.push_back(c);
    }
    std::vector<char*> envp;
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        result.err = "cannot start " + program + ": " + std::strerror(rc);
        return result;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return result;
}

// The balanced-motion CSV read back (docs/motion-csv.md): its header and a motion with the
// joint values and root poses of its rows (frame = time × frameRate, rounded), plus the
// relative ZMP per frame. Columns are found by name.
struct MotionCsv {
    std::vector<std::string> header;
    int firstFrame = 0, lastFrame = -1;
    BodyMotion motion;
    std::string error; // empty when the file was read

    int column(const std::string& name) const
    {
        const auto it = std::find(header.begin(), header.end(), name);
        return it == header.end() ? -1 : static_cast<int>(it - header.begin());
    }
};

inline std::vector<std::string> splitCsvLine(const std::string& line)
{
    std::vector<std::string> out;
    std::stringstream s(line);
    std::string field;
    while (std::getline(s, field, ',')) out.push_back(field);
    return out;
}

inline MotionCsv readMotionCsv(const std::string& path, const Body& body, double frameRate)
{
    MotionCsv csv;
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) {
        csv.error = path + ": no header row";
        return csv;
    }
    csv.header = splitCsvLine(line);
    const int nJ = body.numJoints();
    std::vector<int> joints;
    for (int j = 0; j < nJ; ++j) joints.push_back(csv.column(body.joint(j)->jointName));
    const std::vector<std::string> rootNames = {"time", "root_x", "root_y", "root_z", "root_qx",
                                                "root_qy", "root_qz", "root_qw", "zmp_rel_x",
                                                "zmp_rel_y", "zmp_rel_z"};
    std::vector<int> c;
    for (const std::string& n : rootNames) c.push_back(csv.column(n));
    for (std::size_t i = 0; i < c.size(); ++i) {
        if (c[i] < 0) {
            csv.error = path + ": no column " + rootNames[i];
            return csv;
        }
    }
    for (int j = 0; j < nJ; ++j) {
        if (joints[static_cast<std::size_t>(j)] < 0) {
            csv.error = path + ": no column " + body.joint(j)->jointName;
            return csv;
        }
    }
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = splitCsvLine(line);
        if (fields.size() != csv.header.size()) {
            csv.error = path + ": row " + std::to_string(rows.size() + 2) + " has " +
                        std::to_string(fields.size()) + " fields";
            return csv;
        }
        std::vector<double> v;
        for (const std::string& f : fields) v.push_back(std::stod(f));
        rows.push_back(std::move(v));
    }
    if (rows.empty()) {
        csv.error = path + ": no rows";
        return csv;
    }
    auto at = [&](const std::vector<double>& v, int col) { return v[static_cast<std::size_t>(col)]; };
    csv.firstFrame = static_cast<int>(std::lround(at(rows.front(), c[0]) * frameRate));
    csv.lastFrame = csv.firstFrame + static_cast<int>(rows.size()) - 1;
    csv.motion.setFrameRate(frameRate);
    csv.motion.setDimension(csv.lastFrame + 1, nJ, 1, true);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::vector<double>& v = rows[r];
        const int f = csv.firstFrame + static_cast<int>(r);
        for (int j = 0; j < nJ; ++j) csv.motion.jointValueSeq().at(f, j) = at(v, joints[static_cast<std::size_t>(j)]);
        Affine3& T = csv.motion.linkPositionSeq().at(f, 0);
        T.translation() = Vector3(at(v, c[1]), at(v, c[2]), at(v, c[3]));
        T.linear() = Eigen::Quaterniond(at(v, c[7]), at(v, c[4]), at(v, c[5]), at(v, c[6]))
                         .normalized()
                         .toRotationMatrix(); // the file's order is x, y, z, w
        (*csv.motion.relativeZmpSeq())[f] = Vector3(at(v, c[8]), at(v, c[9]), at(v, c[10]));
    }
    return csv;
}

// The largest horizontal distance [m] between the ZMP recomputed from `motion` (central
// differences, host/ZmpAnalysis.h) and the provider's desired ZMP, over frames from … to. The
// provider is sought at each frame's time held to its span, as the balancer seeks it.
inline double maxZmpError(Body& body, PoseProvider& provider, const BodyMotion& motion, int from,
                          int to, double gravity = 9.8)
{
    const MotionZmp z = calcMotionZmp(body, motion, from, to, gravity, 0.0);
    double worst = 0.0;
    for (int f = from; f <= to; ++f) {
        const double t = std::clamp(f / motion.frameRate(), provider.beginTime(), provider.endTime());
        provider.seek(t);
        const Vector3 d = provider.zmp().value_or(Vector3::Zero());
        worst = std::max(worst, (d - z.zmp[f - from]).head<2>().norm());
    }
    return worst;
}

}  // namespace vlm::test
