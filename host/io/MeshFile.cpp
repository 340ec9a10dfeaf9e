#include "host/io/MeshFile.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>
#include <filesystem>
#include <system_error>
#include "host/io/MeshReaders.h"

namespace vlm {

namespace fs = std::filesystem;

namespace {

bool startsWith(const std::string& s, const char* prefix)
{
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool fail(std::string* why, const std::string& text)
{
    if (why) *why = text;
    return false;
}

// What a file that is not a regular one is, for a message.
std::string kindOf(fs::file_type type)
{
    switch (type) {
    case fs::file_type::directory: return "a folder";
    case fs::file_type::fifo: return "a FIFO (named pipe)";
    case fs::file_type::character: return "a character device";
    case fs::file_type::block: return "a block device";
    case fs::file_type::socket: return "a socket";
    default: return "not a regular file";
    }
}

fs::file_type typeOfMode(mode_t mode)
{
    if (S_ISDIR(mode)) return fs::file_type::directory;
    if (S_ISFIFO(mode)) return fs::file_type::fifo;
    if (S_ISCHR(mode)) return fs::file_type::character;
    if (S_ISBLK(mode)) return fs::file_type::block;
    if (S_ISSOCK(mode)) return fs::file_type::socket;
    return S_ISREG(mode) ? fs::file_type::regular : fs::file_type::unknown;
}

// Whether `path` lies in `root` or below (both canonical).
bool isInside(const fs::path& path, const fs::path& root)
{
    auto r = root.begin();
    for (auto p = path.begin(); r != root.end(); ++p, ++r) {
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

void addRoot(std::vector<fs::path>& roots, const fs::path& dir)
{
    std::error_code ec;
    const fs::path c = fs::canonical(dir, ec);
    if (!ec && fs::is_directory(c, ec)) roots.push_back(c);
}

}  // namespace

bool meshFormatOf(const std::string& name, MeshFormat& format)
{
    const std::size_t dot = name.find_last_of("./");
    if (dot == std::string::npos || name[dot] != '.') return false;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    if (mesh::equalsNoCase(ext, "stl")) format = MeshFormat::Stl;
    else if (mesh::equalsNoCase(ext, "obj")) format = MeshFormat::Obj;
    else if (mesh::equalsNoCase(ext, "dae")) format = MeshFormat::Collada;
    else return false;
    return true;
}

const char* meshFormatName(MeshFormat format)
{
    switch (format) {
    case MeshFormat::Stl: return "STL";
    case MeshFormat::Obj: return "OBJ";
    case MeshFormat::Collada: return "COLLADA";
    }
    return "";
}

std::string resolveMeshPath(const std::string& uri, const std::string& modelDir,
                            const std::vector<std::string>& searchDirs, std::string* why)
{
    if (uri.empty()) {
        fail(why, "no file name");
        return {};
    }
    std::error_code ec;
    fs::path model = fs::absolute(fs::path(modelDir.empty() ? std::string(".") : modelDir), ec).lexically_normal();
    if (model.filename().empty() && model != model.root_path()) model = model.parent_path(); // "a/b/"
    // Where a mesh may come from (canonical folders), and where this one is looked for.
    std::vector<fs::path> roots;
    addRoot(roots, model);
    for (const std::string& d : searchDirs) addRoot(roots, fs::absolute(fs::path(d), ec));
    std::vector<fs::path> candidates;
    if (startsWith(uri, "package://")) {
        const std::string rest = uri.substr(10);
        const std::size_t slash = rest.find('/');
        if (slash == std::string::npos || slash == 0) {
            fail(why, "not a package path (package://PACKAGE/path)");
            return {};
        }
        const std::string package = rest.substr(0, slash);
        const fs::path inPackage = fs::path(rest.substr(slash + 1)).relative_path();
        std::vector<fs::path> dirs;
        for (fs::path dir = model; !dir.empty(); dir = dir.parent_path()) {
            dirs.push_back(dir);
            // The package the model lies in is the model's own: its folder may be read.
            if (dir.filename() == package) addRoot(roots, dir);
            if (dir == dir.root_path() || dir.parent_path() == dir) break;
        }
        for (const std::string& d : searchDirs) dirs.emplace_back(d);
        for (fs::path dir : dirs) {
            if (!dir.empty() && dir.filename().empty()) dir = dir.parent_path(); // "a/b/"
            candidates.push_back(dir / package / inPackage);
            if (dir.filename() == package) candidates.push_back(dir / inPackage);
        }
    } else {
        const fs::path path = startsWith(uri, "file://") ? fs::path(uri.substr(7)) : fs::path(uri);
        if (path.is_absolute()) {
            candidates.push_back(path);
        } else {
            candidates.push_back(model / path);
            for (const std::string& d : searchDirs) candidates.push_back(fs::path(d) / path);
        }
    }

    std::string refusal; // why the first file found was not taken
    for (const fs::path& candidate : candidates) {
        const fs::path p = candidate.lexically_normal();
        const fs::file_status st = fs::status(p, ec);
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
            if (refusal.empty()) {
                refusal = (ec == std::errc::too_many_symbolic_link_levels ? std::string("a symbolic link loop")
                                                                          : "cannot be looked at: " + ec.message()) +
                          " (" + p.string() + ")";
            }
            continue;
        }
        if (!fs::exists(st)) {
            std::error_code lec;
            if (fs::is_symlink(fs::symlink_status(p, lec)) && refusal.empty()) {
                refusal = "a symbolic link to nothing (" + p.string() + ")";
            }
            continue;
        }
        const fs::path real = fs::canonical(p, ec);
        if (ec) {
            if (refusal.empty()) refusal = "cannot be looked at: " + ec.message() + " (" + p.string() + ")";
            continue;
        }
        if (std::none_of(roots.begin(), roots.end(), [&](const fs::path& r) { return isInside(real, r); })) {
            if (refusal.empty()) {
                refusal = "outside the model's folder and the mesh paths (" +
                          (real == p ? p.string() : p.string() + " leads to " + real.string()) + ")";
            }
            continue;
        }
        if (!fs::is_regular_file(st)) {
            if (refusal.empty()) refusal = kindOf(st.type()) + ", not a mesh file (" + p.string() + ")";
            continue;
        }
        return p.string();
    }
    if (!refusal.empty()) {
        fail(why, refusal);
    } else {
        const std::size_t others = candidates.size() - 1;
        fail(why, "not found (looked for " + candidates.front().lexically_normal().string() +
                      (others == 0 ? std::string(")")
                                   : " and " + std::to_string(others) + (others == 1 ? " other place)" : " other places)")));
    }
    return {};
}

bool readMeshBytes(const std::string& path, std::string& bytes, std::string* why)
{
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        return fail(why, err == ELOOP ? std::string("a symbolic link loop") : "cannot be opened: " + std::string(std::strerror(err)));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0) return fail(why, "cannot be read: " + std::string(std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) return fail(why, kindOf(typeOfMode(st.st_mode)) + ", not a mesh file");
    if (static_cast<unsigned long long>(st.st_size) > kMaxMeshFileBytes) {
        return fail(why, "larger than " + std::to_string(kMaxMeshFileBytes >> 20) + " MiB");
    }
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            bytes.clear();
            return fail(why, "cannot be read: " + std::string(std::strerror(errno)));
        }
        if (n == 0) break; // shortened while read
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return true;
}

bool parseMesh(const std::string& bytes, MeshFormat format, TriangleMesh& out, std::string* why)
{
    out = TriangleMesh();
    bool ok = false;
    switch (format) {
    case MeshFormat::Stl: ok = mesh::readStl(bytes, out, why); break;
    case MeshFormat::Obj: ok = mesh::readObj(bytes, out, why); break;
    case MeshFormat::Collada: ok = mesh::readCollada(bytes, out, why); break;
    }
    if (ok && out.triangles.empty()) ok = fail(why, std::string("no triangles in this ") + meshFormatName(format) + " file");
    if (!ok) out = TriangleMesh();
    return ok;
}

bool loadMeshFile(const std::string& path, TriangleMesh& out, std::string* error)
{
    out = TriangleMesh();
    MeshFormat format;
    std::string why, bytes;
    if (!meshFormatOf(path, format)) {
        why = "a mesh format that is not read (STL, OBJ and COLLADA only)";
    } else if (readMeshBytes(path, bytes, &why) && parseMesh(bytes, format, out, &why)) {
        return true;
    }
    if (error) *error = path + ": " + why;
    return false;
}

std::vector<float> triangleSoup(const TriangleMesh& mesh)
{
    std::vector<float> out;
    out.reserve(9 * mesh.triangles.size());
    for (const auto& t : mesh.triangles) {
        for (std::uint32_t v : t) out.insert(out.end(), mesh.vertices[v].data(), mesh.vertices[v].data() + 3);
    }
    return out;
}

std::string writeBinaryStl(const std::vector<float>& triangles)
{
    const std::size_t n = triangles.size() / 9;
    std::string out(84 + 50 * n, '\0');
    const char header[] = "binary STL";
    std::memcpy(&out[0], header, sizeof header - 1);
    const std::uint32_t count = static_cast<std::uint32_t>(n);
    std::memcpy(&out[80], &count, 4);
    for (std::size_t t = 0; t < n; ++t) {
        const float* v = &triangles[9 * t];
        const float ax = v[3] - v[0], ay = v[4] - v[1], az = v[5] - v[2];
        const float bx = v[6] - v[0], by = v[7] - v[1], bz = v[8] - v[2];
        float normal[3] = {ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
        const float len = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        if (len > 0.0f) {
            for (float& c : normal) c /= len;
        }
        char* p = &out[84 + 50 * t];
        std::memcpy(p, normal, 12);
        std::memcpy(p + 12, v, 36);
    }
    return out;
}

}  // namespace vlm
