#pragma once
// The fuzz case of a report's mesh embedding, shared by its libFuzzer target (mesh_fuzz) and
// the regression test of the normal build, so that a finding replays the same way.
//
// runMeshCase: the input's first byte says which format the mesh file's name claims ('s' STL,
// 'o' OBJ, 'd' COLLADA; any other byte its value modulo 3), the rest is the file. It is read
// as every reader reads a mesh (parseMesh, host/io/MeshFile.h) and embedded as a report
// embeds a URDF's meshes (collectMeshes, a mesh budget of kBudgetBytes). What must hold:
//   - a mesh read has triangles, at most kMaxMeshTriangles of them, over vertices that exist
//     and are finite; a refusal leaves the mesh empty and gives one line;
//   - the report embeds the mesh or leaves it out, never both, under the name it was given;
//     it leaves out what does not parse (with the same line) and embeds what does unless the
//     budget is too small for it, with a one-line reason either way;
//   - what is embedded parses again as its format: an STL as binary STL with the input's
//     triangles bit for bit, or fewer when it was decimated (and then said so), within the
//     budget; the base64 of what is embedded decodes (a decoder written here) to its bytes;
//   - the same input gives the same result twice.
// No size cap here: libFuzzer's -max_len bounds what it generates, while the regression
// inputs (50 000 identical triangles) replay whole.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "host/io/MeshFile.h"
#include "report/ReportMeshes.h"

namespace vlm::fuzz {

constexpr std::size_t kBudgetBytes = 64 * 1024;

inline bool decodeBase64(const std::string& text, std::string& out)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    out.clear();
    if (text.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
            } else if (pad > 0 || (v[k] = value(c)) < 0) {
                return false;
            }
        }
        const unsigned bits = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
        out += static_cast<char>(bits >> 16);
        if (pad < 2) out += static_cast<char>((bits >> 8) & 0xff);
        if (pad < 1) out += static_cast<char>(bits & 0xff);
    }
    return true;
}

inline std::string checkMesh(const TriangleMesh& m, bool ok, const std::string& why)
{
    if (!ok) {
        if (!m.vertices.empty() || !m.triangles.empty()) return "a refusal left a mesh behind";
        if (why.empty() || why.find('\n') != std::string::npos) return "a refusal without one line: " + why;
        return "";
    }
    if (m.triangles.empty() || m.triangles.size() > kMaxMeshTriangles) return "a mesh read with no or too many triangles";
    for (const Eigen::Vector3f& v : m.vertices) {
        if (!v.allFinite()) return "a mesh read with a vertex that is not finite";
    }
    for (const auto& t : m.triangles) {
        for (std::uint32_t i : t) {
            if (i >= m.vertices.size()) return "a triangle names a vertex the mesh does not have";
        }
    }
    return "";
}

// The failure, or "" when every property held.
inline std::string runMeshCase(const uint8_t* data, std::size_t size)
{
    if (size == 0) return "";
    const char kinds[] = {'s', 'o', 'd'};
    const char* ext[] = {"stl", "obj", "dae"};
    const MeshFormat formats[] = {MeshFormat::Stl, MeshFormat::Obj, MeshFormat::Collada};
    int kind = 0;
    while (kind < 3 && static_cast<char>(data[0]) != kinds[kind]) ++kind;
    if (kind == 3) kind = data[0] % 3;
    const MeshFormat format = formats[kind];
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string uri = std::string("package://fuzz/mesh.") + ext[kind];

    TriangleMesh mesh;
    std::string why;
    const bool parsed = parseMesh(bytes, format, mesh, &why);
    if (std::string f = checkMesh(mesh, parsed, why); !f.empty()) return f;

    const report::MeshResolver resolver = [&](const std::string& u, std::string& out, std::string*) {
        out = u == uri ? bytes : std::string();
        return u == uri;
    };
    const report::ReportMeshes r = report::collectMeshes({uri}, resolver, kBudgetBytes);
    const report::ReportMeshes again = report::collectMeshes({uri}, resolver, kBudgetBytes);
    if (r.embedded.size() + r.leftOut.size() != 1) return "the mesh is not either embedded or left out";
    if (again.embedded.size() != r.embedded.size() || again.decimated.size() != r.decimated.size() ||
        (!r.embedded.empty() && again.embedded[0].bytes != r.embedded[0].bytes)) {
        return "the same input embedded two ways";
    }
    if (!r.leftOut.empty()) {
        const report::LeftOutMesh& l = r.leftOut[0];
        if (l.uri != uri) return "left out under another name: " + l.uri;
        if (l.reason.empty() || l.reason.find('\n') != std::string::npos) return "left out without one line: " + l.reason;
        if (!parsed && l.reason != why) return "left out with another reason than the reader's: " + l.reason;
        if (parsed && l.reason.find("budget") == std::string::npos) return "a mesh that parses left out: " + l.reason;
        return r.decimated.empty() ? "" : "a mesh left out is said to be decimated";
    }
    const report::EmbeddedMesh& e = r.embedded[0];
    if (!parsed) return "embedded what does not parse as " + std::string(meshFormatName(format)) + ": " + why;
    if (e.uri != uri) return "embedded under another name: " + e.uri;
    if (e.bytes.size() > kBudgetBytes && !(format == MeshFormat::Stl && mesh.triangles.size() <= 64)) {
        return "embedded beyond the budget: " + std::to_string(e.bytes.size()) + " bytes";
    }
    TriangleMesh back;
    if (!parseMesh(e.bytes, format, back, &why)) return "what is embedded does not parse again: " + why;
    if (format == MeshFormat::Stl) {
        std::uint32_t count = 0;
        if (e.bytes.size() >= 84) std::memcpy(&count, e.bytes.data() + 80, 4);
        if (e.bytes.size() < 84 || e.bytes.size() != 84 + 50 * std::size_t(count)) return "an STL embedded that is not binary STL";
        if (r.decimated.empty() && triangleSoup(back) != triangleSoup(mesh)) return "an STL embedded with other triangles";
        if (!r.decimated.empty() && (r.decimated[0].toTriangles != back.triangles.size() ||
                                     r.decimated[0].fromTriangles != mesh.triangles.size() ||
                                     back.triangles.size() >= mesh.triangles.size())) {
            return "a decimated STL that does not hold what is said of it";
        }
    } else if (e.bytes != bytes || !r.decimated.empty()) {
        return "an OBJ or COLLADA file embedded other than as it is";
    }
    std::string text, decoded;
    report::appendBase64(text, e.bytes);
    if (!decodeBase64(text, decoded) || decoded != e.bytes) return "the base64 of the mesh does not decode to it";
    return "";
}

}  // namespace vlm::fuzz
