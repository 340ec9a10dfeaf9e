#include "host/FileText.h"
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vlm {

namespace {

bool fail(std::string* error, const std::string& what)
{
    if (error) *error = what;
    return false;
}

}  // namespace

bool checkInputFile(const std::string& path, std::string* error)
{
    if (path.empty()) return fail(error, "no file given");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return fail(error, path + ": no such file");
        return fail(error, path + ": cannot read the file");
    }
    if (S_ISDIR(st.st_mode)) return fail(error, path + ": is a folder, not a file");
    if (!S_ISREG(st.st_mode)) return fail(error, path + ": is not a regular file");
    if (::access(path.c_str(), R_OK) != 0) {
        return fail(error, path + ": cannot read the file (no permission)");
    }
    return true;
}

bool readFileText(const std::string& path, std::string& out, std::string* error)
{
    out.clear();
    if (!checkInputFile(path, error)) return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return fail(error, path + ": cannot read the file: " + std::strerror(errno));
    // The size as a hint only: the file may change while it is read.
    struct stat st {};
    if (::fstat(fileno(file), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    const int why = errno;
    std::fclose(file);
    if (failed) {
        out.clear();
        return fail(error, path + ": cannot read the file: " + std::strerror(why));
    }
    return true;
}

}  // namespace vlm
