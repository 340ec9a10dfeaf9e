#include "report/ReportMeshes.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <unordered_map>
#include "host/io/MeshFile.h"

namespace vlm::report {

namespace {

// The page's name of a format, as the embedded data gives it.
const char* pageFormat(MeshFormat format)
{
    switch (format) {
    case MeshFormat::Stl: return "stl";
    case MeshFormat::Obj: return "obj";
    case MeshFormat::Collada: return "dae";
    }
    return "";
}

std::uint32_t readU32(const char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4); // binary STL is little-endian, as is every machine we build for
    return v;
}

std::size_t triangleCount(const EmbeddedMesh& m)
{
    return m.bytes.size() >= 84 ? readU32(m.bytes.data() + 80) : 0;
}

bool isBinaryStl(const std::string& bytes)
{
    return bytes.size() >= 84 && bytes.size() == 84 + 50 * std::size_t(readU32(bytes.data() + 80));
}

}  // namespace

MeshResolver fileMeshResolver(std::vector<std::string> meshDirs, std::string urdfDir)
{
    return [dirs = std::move(meshDirs), base = std::move(urdfDir)](const std::string& uri, std::string& bytes,
                                                                   std::string* reason) {
        const std::string path = resolveMeshPath(uri, base, dirs, reason);
        return !path.empty() && readMeshBytes(path, bytes, reason);
    };
}

namespace {

// Triangles left after clustering the corners on a grid of cell `h` [mesh units].
std::vector<float> clusterOnGrid(const std::vector<float>& tri, const std::array<float, 3>& lo, float h)
{
    struct Cell {
        double sum[3] = {0.0, 0.0, 0.0};
        int count = 0;
        int id = 0;
    };
    std::unordered_map<std::uint64_t, Cell> cells;
    const std::size_t corners = tri.size() / 3;
    std::vector<std::uint64_t> keyOf(corners);
    for (std::size_t c = 0; c < corners; ++c) {
        std::uint64_t key = 0;
        for (int a = 0; a < 3; ++a) {
            const auto i = static_cast<std::uint64_t>(std::floor((tri[3 * c + static_cast<std::size_t>(a)] - lo[static_cast<std::size_t>(a)]) / h));
            key = (key << 21) | (i & 0x1fffff);
        }
        keyOf[c] = key;
        Cell& cell = cells[key];
        for (int a = 0; a < 3; ++a) cell.sum[a] += tri[3 * c + static_cast<std::size_t>(a)];
        ++cell.count;
    }
    std::set<std::array<std::uint64_t, 3>> kept;
    std::vector<float> out;
    for (std::size_t t = 0; t < corners / 3; ++t) {
        const std::uint64_t a = keyOf[3 * t], b = keyOf[3 * t + 1], c = keyOf[3 * t + 2];
        if (a == b || b == c || a == c) continue;
        std::array<std::uint64_t, 3> sorted = {a, b, c};
        std::sort(sorted.begin(), sorted.end());
        if (!kept.insert(sorted).second) continue;
        for (std::uint64_t k : {a, b, c}) {
            const Cell& cell = cells[k];
            for (int i = 0; i < 3; ++i) out.push_back(static_cast<float>(cell.sum[i] / cell.count));
        }
    }
    return out;
}

}  // namespace

std::vector<float> decimateTriangles(const std::vector<float>& triangles, std::size_t maxTriangles)
{
    if (triangles.size() / 9 <= maxTriangles) return triangles;
    if (maxTriangles == 0) return {};
    std::array<float, 3> lo = {triangles[0], triangles[1], triangles[2]};
    std::array<float, 3> hi = lo;
    for (std::size_t i = 0; i < triangles.size(); i += 3) {
        for (std::size_t a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], triangles[i + a]);
            hi[a] = std::max(hi[a], triangles[i + a]);
        }
    }
    const float extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], 1e-6f});
    // The triangle count falls as the cell grows: bisect the cell size on a log scale.
    float small = extent * 1e-4f, large = extent;
    std::vector<float> best = clusterOnGrid(triangles, lo, large);
    for (int step = 0; step < 14; ++step) {
        const float h = std::sqrt(small * large);
        std::vector<float> trial = clusterOnGrid(triangles, lo, h);
        if (trial.size() / 9 <= maxTriangles) {
            large = h;
            best.swap(trial);
        } else {
            small = h;
        }
    }
    return best;
}

ReportMeshes collectMeshes(const std::vector<std::string>& uris, const MeshResolver& resolver,
                           std::size_t budgetBytes)
{
    ReportMeshes out;
    std::size_t total = 0;
    for (const std::string& uri : uris) {
        MeshFormat format;
        if (!meshFormatOf(uri, format)) {
            out.leftOut.push_back({uri, "a format the report cannot draw (STL, COLLADA and OBJ only)"});
            continue;
        }
        if (!resolver) {
            out.leftOut.push_back({uri, "no mesh resolver was given"});
            continue;
        }
        EmbeddedMesh mesh{uri, pageFormat(format), {}};
        std::string reason;
        if (!resolver(uri, mesh.bytes, &reason)) {
            out.leftOut.push_back({uri, reason.empty() ? std::string("not found") : reason});
            continue;
        }
        // Only what parses as the format its name claims is embedded.
        TriangleMesh parsed;
        if (!parseMesh(mesh.bytes, format, parsed, &reason)) {
            out.leftOut.push_back({uri, reason});
            continue;
        }
        // STL is kept as binary STL, which the page reads fastest; ASCII is converted.
        if (format == MeshFormat::Stl && !isBinaryStl(mesh.bytes)) mesh.bytes = writeBinaryStl(triangleSoup(parsed));
        total += mesh.bytes.size();
        out.embedded.push_back(std::move(mesh));
    }
    if (total <= budgetBytes) return out;

    // Over budget: meshes of other formats go first, the largest first, while they alone exceed
    // a third of the budget; then every STL mesh is decimated by the factor that fits.
    std::size_t stlBytes = 0, otherBytes = 0;
    for (const EmbeddedMesh& m : out.embedded) (m.format == "stl" ? stlBytes : otherBytes) += m.bytes.size();
    while (otherBytes > budgetBytes / 3 || (stlBytes == 0 && otherBytes > budgetBytes)) {
        auto largest = out.embedded.end();
        for (auto it = out.embedded.begin(); it != out.embedded.end(); ++it) {
            if (it->format != "stl" && (largest == out.embedded.end() || it->bytes.size() > largest->bytes.size())) {
                largest = it;
            }
        }
        if (largest == out.embedded.end()) break;
        otherBytes -= largest->bytes.size();
        out.leftOut.push_back({largest->uri, "too large for the report's mesh budget"});
        out.embedded.erase(largest);
    }
    if (stlBytes + otherBytes <= budgetBytes || stlBytes == 0) return out;
    // STL meshes of a few triangles are kept whole (decimating them saves nothing and would
    // erase them); the others share what is left of the budget by one factor.
    constexpr std::size_t kKeptWhole = 64; // [triangles]
    std::size_t largeBytes = 0, smallBytes = 0;
    for (const EmbeddedMesh& m : out.embedded) {
        if (m.format != "stl") continue;
        (triangleCount(m) <= kKeptWhole ? smallBytes : largeBytes) += m.bytes.size();
    }
    const std::size_t room = budgetBytes > otherBytes + smallBytes ? budgetBytes - otherBytes - smallBytes : 0;
    const double factor = largeBytes > 0 ? static_cast<double>(room) / static_cast<double>(largeBytes) : 1.0;
    for (auto it = out.embedded.begin(); it != out.embedded.end();) {
        const std::size_t from = it->format == "stl" ? triangleCount(*it) : 0;
        if (it->format != "stl" || from <= kKeptWhole) {
            ++it;
            continue;
        }
        // Each triangle costs 50 bytes; the 84-byte header is paid from the factor's share too.
        const double share = factor * static_cast<double>(it->bytes.size());
        const auto to = static_cast<std::size_t>(std::max(0.0, std::floor((share - 84.0) / 50.0)));
        TriangleMesh parsed;
        parseMesh(it->bytes, MeshFormat::Stl, parsed); // binary STL, read before
        const std::vector<float> tri = decimateTriangles(triangleSoup(parsed), to);
        if (tri.empty()) {
            out.leftOut.push_back({it->uri, "too large for the report's mesh budget"});
            it = out.embedded.erase(it);
            continue;
        }
        it->bytes = writeBinaryStl(tri);
        out.decimated.push_back({it->uri, from, tri.size() / 9});
        ++it;
    }
    return out;
}

void appendBase64(std::string& out, const std::string& bytes)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    out.reserve(out.size() + 4 * ((n + 2) / 3));
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = (unsigned(p[i]) << 16) | (unsigned(p[i + 1]) << 8) | p[i + 2];
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    if (i < n) {
        unsigned v = unsigned(p[i]) << 16;
        if (i + 1 < n) v |= unsigned(p[i + 1]) << 8;
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < n ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
}

}  // namespace vlm::report
