#include "host/io/MeshReaders.h"
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <Eigen/Geometry>
#include <tinyxml2.h>

namespace vlm::mesh {

namespace {

bool fail(std::string* why, const std::string& text)
{
    if (why) {
        *why = text;
        std::replace(why->begin(), why->end(), '\n', ' ');
    }
    return false;
}

std::string tooMany() { return "more than " + std::to_string(kMaxMeshTriangles) + " triangles"; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Whitespace-separated words of a text, one after the other.
class Words {
public:
    explicit Words(std::string_view text) : s_(text) {}
    std::string_view next()
    {
        while (at_ < s_.size() && isSpace(s_[at_])) ++at_;
        const std::size_t begin = at_;
        while (at_ < s_.size() && !isSpace(s_[at_])) ++at_;
        return s_.substr(begin, at_ - begin);
    }

private:
    std::string_view s_;
    std::size_t at_ = 0;
};

template <typename T>
bool number(std::string_view w, T& v)
{
    if (!w.empty() && w[0] == '+') w.remove_prefix(1);
    const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
    return !w.empty() && r.ec == std::errc() && r.ptr == w.data() + w.size();
}

// Shares equal positions between triangles (exact float equality; −0 and +0 are one).
class VertexJoiner {
public:
    explicit VertexJoiner(TriangleMesh& mesh) : mesh_(mesh) {}
    std::uint32_t add(float x, float y, float z)
    {
        const Key k{{bits(x), bits(y), bits(z)}};
        const auto [it, added] = index_.try_emplace(k, static_cast<std::uint32_t>(mesh_.vertices.size()));
        if (added) mesh_.vertices.emplace_back(x, y, z);
        return it->second;
    }
    void reserve(std::size_t n) { index_.reserve(n); }

private:
    using Key = std::array<std::uint32_t, 3>;
    struct Hash {
        std::size_t operator()(const Key& k) const
        {
            std::uint64_t h = 1469598103934665603ull;
            for (std::uint32_t v : k) h = (h ^ v) * 1099511628211ull;
            return static_cast<std::size_t>(h ^ (h >> 29));
        }
    };
    static std::uint32_t bits(float v)
    {
        if (v == 0.0f) v = 0.0f; // −0 → +0
        std::uint32_t b;
        std::memcpy(&b, &v, 4);
        return b;
    }
    TriangleMesh& mesh_;
    std::unordered_map<Key, std::uint32_t, Hash> index_;
};

// ---- STL --------------------------------------------------------------------------------

std::uint32_t readU32(const char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4); // binary STL is little-endian, as is every machine we build for
    return v;
}

bool readBinaryStl(const std::string& bytes, TriangleMesh& out, std::string* why)
{
    const std::size_t n = readU32(bytes.data() + 80);
    if (n > kMaxMeshTriangles) return fail(why, tooMany());
    VertexJoiner join(out);
    join.reserve(n);
    out.triangles.reserve(n);
    for (std::size_t t = 0; t < n; ++t) {
        float v[9];
        std::memcpy(v, bytes.data() + 84 + 50 * t + 12, sizeof v);
        std::array<std::uint32_t, 3> tri{};
        for (std::size_t k = 0; k < 3; ++k) {
            if (!std::isfinite(v[3 * k]) || !std::isfinite(v[3 * k + 1]) || !std::isfinite(v[3 * k + 2])) {
                return fail(why, "triangle " + std::to_string(t + 1) + " has a corner that is not finite");
            }
            tri[k] = join.add(v[3 * k], v[3 * k + 1], v[3 * k + 2]);
        }
        out.triangles.push_back(tri);
    }
    return true;
}

class AsciiStl {
public:
    AsciiStl(const std::string& text, TriangleMesh& out) : s_(text), out_(out), join_(out) {}

    bool read(std::string* why)
    {
        if (!equalsNoCase(word(), "solid")) return bad(why, "'solid'");
        restOfLine();
        for (;;) {
            const std::string_view w = word();
            if (w.empty()) break; // a file cut after its last facet still holds its facets
            if (equalsNoCase(w, "endsolid")) {
                restOfLine();
                const std::string_view next = word();
                if (next.empty()) break;
                if (!equalsNoCase(next, "solid")) return bad(why, "'solid' or the end");
                restOfLine();
                continue;
            }
            if (!equalsNoCase(w, "facet")) return bad(why, "'facet' or 'endsolid'");
            float n[3];
            if (!equalsNoCase(word(), "normal") || !numbers(n, false)) return bad(why, "'normal' and three numbers");
            if (!equalsNoCase(word(), "outer") || !equalsNoCase(word(), "loop")) return bad(why, "'outer loop'");
            std::array<std::uint32_t, 3> tri{};
            for (std::uint32_t& corner : tri) {
                float v[3];
                if (!equalsNoCase(word(), "vertex") || !numbers(v, true)) {
                    return bad(why, "'vertex' and three finite numbers");
                }
                corner = join_.add(v[0], v[1], v[2]);
            }
            if (!equalsNoCase(word(), "endloop") || !equalsNoCase(word(), "endfacet")) {
                return bad(why, "'endloop endfacet' after three vertices");
            }
            if (out_.triangles.size() >= kMaxMeshTriangles) return fail(why, tooMany());
            out_.triangles.push_back(tri);
        }
        return true;
    }

private:
    std::string_view word()
    {
        while (at_ < s_.size() && isSpace(s_[at_])) {
            if (s_[at_] == '\n') ++line_;
            ++at_;
        }
        const std::size_t begin = at_;
        while (at_ < s_.size() && !isSpace(s_[at_])) ++at_;
        return std::string_view(s_).substr(begin, at_ - begin);
    }
    void restOfLine()
    {
        while (at_ < s_.size() && s_[at_] != '\n') ++at_;
    }
    bool numbers(float* v, bool finite)
    {
        for (int k = 0; k < 3; ++k) {
            if (!number(word(), v[k]) || (finite && !std::isfinite(v[k]))) return false;
        }
        return true;
    }
    bool bad(std::string* why, const char* expected)
    {
        return fail(why, std::string("not an STL file (neither binary STL nor ASCII STL: ") + expected +
                             " expected on line " + std::to_string(line_) + ")");
    }

    const std::string& s_;
    TriangleMesh& out_;
    VertexJoiner join_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
};

// ---- OBJ --------------------------------------------------------------------------------

const char* const kObjStatements[] = {
    "v", "vt", "vn", "vp", "f", "fo", "l", "p", "o", "g", "s", "mg", "mtllib", "usemtl", "usemap",
    "maplib", "cstype", "deg", "bmat", "step", "curv", "curv2", "surf", "parm", "trim", "hole",
    "scrv", "sp", "end", "con", "bevel", "c_interp", "d_interp", "lod", "shadow_obj", "trace_obj",
    "ctech", "stech", "call", "csh"};

// Adds the triangles of a fan over `corners` (mesh vertex indices), 3 or more.
bool addFan(const std::vector<std::uint32_t>& corners, TriangleMesh& out, std::string* why)
{
    if (corners.size() < 3) return true;
    if (out.triangles.size() + (corners.size() - 2) > kMaxMeshTriangles) return fail(why, tooMany());
    for (std::size_t c = 1; c + 1 < corners.size(); ++c) out.triangles.push_back({corners[0], corners[c], corners[c + 1]});
    return true;
}

}  // namespace

bool equalsNoCase(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool readStl(const std::string& bytes, TriangleMesh& out, std::string* why)
{
    if (bytes.size() >= 84 && bytes.size() == 84 + 50 * std::size_t(readU32(bytes.data() + 80))) {
        return readBinaryStl(bytes, out, why);
    }
    std::size_t first = 0;
    while (first < bytes.size() && isSpace(bytes[first])) ++first;
    if (bytes.size() - first < 5 || !equalsNoCase(std::string_view(bytes).substr(first, 5), "solid")) {
        return fail(why, bytes.size() >= 84
                             ? "not an STL file (its size does not match the triangle count of binary STL, "
                               "and it does not start with 'solid' as ASCII STL does)"
                             : "not an STL file (too short for binary STL, and it does not start with "
                               "'solid' as ASCII STL does)");
    }
    return AsciiStl(bytes, out).read(why);
}

bool readObj(const std::string& text, TriangleMesh& out, std::string* why)
{
    if (text.find('\0') != std::string::npos) return fail(why, "not an OBJ file (it holds binary data)");
    std::vector<Eigen::Vector3f> positions;
    struct Face {
        std::size_t first, count, line;
    };
    std::vector<Face> faces;
    std::vector<long long> corners; // 1-based position numbers, negative ones already counted back
    std::string joined;             // a statement continued over lines with a backslash
    std::size_t line = 0;
    for (std::size_t at = 0; at < text.size();) {
        ++line;
        const std::size_t statementLine = line;
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view l = std::string_view(text).substr(at, end - at);
        at = end + 1;
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        if (!l.empty() && l.back() == '\\') {
            joined.assign(l.data(), l.size() - 1);
            while (at < text.size()) {
                ++line;
                std::size_t e = text.find('\n', at);
                if (e == std::string::npos) e = text.size();
                std::string_view more = std::string_view(text).substr(at, e - at);
                at = e + 1;
                if (!more.empty() && more.back() == '\r') more.remove_suffix(1);
                const bool again = !more.empty() && more.back() == '\\';
                joined += ' ';
                joined.append(more.data(), more.size() - (again ? 1 : 0));
                if (!again) break;
            }
            l = joined;
        }
        Words words(l);
        const std::string_view keyword = words.next();
        if (keyword.empty() || keyword[0] == '#') continue;
        const auto bad = [&](const std::string& what) {
            return fail(why, "not an OBJ file (line " + std::to_string(statementLine) + " " + what + ")");
        };
        if (std::none_of(std::begin(kObjStatements), std::end(kObjStatements),
                         [&](const char* k) { return keyword == k; })) {
            return bad("is no OBJ statement");
        }
        if (keyword == "v") {
            float p[3];
            for (float& c : p) {
                if (!number(words.next(), c) || !std::isfinite(c)) return bad("needs three finite numbers");
            }
            positions.emplace_back(p[0], p[1], p[2]);
        } else if (keyword == "f" || keyword == "fo") {
            Face face{corners.size(), 0, statementLine};
            for (std::string_view w = words.next(); !w.empty(); w = words.next()) {
                long long k = 0;
                if (!number(w.substr(0, w.find('/')), k) || k == 0) return bad("has a corner that is no vertex number");
                if (k < 0) k += static_cast<long long>(positions.size()) + 1;
                if (k < 1) return bad("counts back before the first vertex");
                corners.push_back(k);
                ++face.count;
            }
            if (face.count >= 3) faces.push_back(face);
        }
    }
    // Positions may follow the faces that name them: checked once all are read.
    VertexJoiner join(out);
    std::vector<std::int64_t> joinedIndex(positions.size(), -1);
    std::vector<std::uint32_t> fan;
    for (const Face& f : faces) {
        fan.clear();
        for (std::size_t c = f.first; c < f.first + f.count; ++c) {
            const auto k = static_cast<std::size_t>(corners[c]);
            if (k > positions.size()) {
                return fail(why, "not an OBJ file (line " + std::to_string(f.line) + " names vertex " + std::to_string(k) +
                                     " of " + std::to_string(positions.size()) + ")");
            }
            std::int64_t& j = joinedIndex[k - 1];
            if (j < 0) {
                const Eigen::Vector3f& p = positions[k - 1];
                j = join.add(p.x(), p.y(), p.z());
            }
            fan.push_back(static_cast<std::uint32_t>(j));
        }
        if (!addFan(fan, out, why)) return false;
    }
    return true;
}

// ---- COLLADA ----------------------------------------------------------------------------

namespace {

using tinyxml2::XMLElement;

constexpr int kMaxNodeDepth = 64;            // nesting of nodes, instances included
constexpr std::size_t kMaxNodeVisits = 1000000; // nodes visited, instances counted each time

const char* text(const XMLElement* e)
{
    const char* t = e ? e->GetText() : nullptr;
    return t ? t : "";
}

class Collada {
public:
    explicit Collada(TriangleMesh& out) : out_(out), join_(out) {}

    bool read(const std::string& xml, std::string* why)
    {
        why_ = why;
        if (doc_.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) {
            return bad(std::string("XML error: ") + (doc_.ErrorStr() ? doc_.ErrorStr() : "unreadable"));
        }
        const XMLElement* root = doc_.RootElement();
        if (!root || std::strcmp(root->Name(), "COLLADA") != 0) return bad("its root element is not <COLLADA>");
        indexIds(root);
        double unit = 1.0;
        if (const XMLElement* u = root->FirstChildElement("asset") ? root->FirstChildElement("asset")->FirstChildElement("unit") : nullptr) {
            if (const char* m = u->Attribute("meter")) {
                if (!number(std::string_view(m), unit) || !std::isfinite(unit) || !(unit > 0.0)) {
                    return bad(std::string("a unit of \"") + m + "\" metres");
                }
            }
        }
        const Eigen::Matrix4d scale = Eigen::Vector4d(unit, unit, unit, 1.0).asDiagonal();

        const XMLElement* visualScene = nullptr;
        if (const XMLElement* scene = root->FirstChildElement("scene")) {
            const XMLElement* instance = scene->FirstChildElement("instance_visual_scene");
            visualScene = instance ? byUrl(instance->Attribute("url"), "visual_scene") : nullptr;
        }
        if (!visualScene) {
            const XMLElement* lib = root->FirstChildElement("library_visual_scenes");
            visualScene = lib ? lib->FirstChildElement("visual_scene") : nullptr;
        }
        if (!visualScene) { // no scene: each geometry once, unplaced
            for (const XMLElement* lib = root->FirstChildElement("library_geometries"); lib;
                 lib = lib->NextSiblingElement("library_geometries")) {
                for (const XMLElement* g = lib->FirstChildElement("geometry"); g; g = g->NextSiblingElement("geometry")) {
                    if (!instance(g, scale)) return false;
                }
            }
            return true;
        }
        struct Item {
            const XMLElement* node;
            Eigen::Matrix4d toFile;
            int depth;
        };
        std::vector<Item> stack;
        auto pushChildren = [&](const XMLElement* parent, const Eigen::Matrix4d& T, int depth) {
            std::vector<const XMLElement*> nodes;
            for (const XMLElement* n = parent->FirstChildElement("node"); n; n = n->NextSiblingElement("node")) nodes.push_back(n);
            for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) stack.push_back({*it, T, depth});
        };
        pushChildren(visualScene, scale, 1);
        std::size_t visits = 0;
        while (!stack.empty()) {
            const Item item = stack.back();
            stack.pop_back();
            if (item.depth > kMaxNodeDepth) return bad("nodes nested or instanced deeper than " + std::to_string(kMaxNodeDepth) + " levels");
            if (++visits > kMaxNodeVisits) return bad("more than " + std::to_string(kMaxNodeVisits) + " nodes, instances counted");
            Eigen::Matrix4d T = item.toFile;
            std::vector<const XMLElement*> nodes;
            for (const XMLElement* c = item.node->FirstChildElement(); c; c = c->NextSiblingElement()) {
                const std::string_view name = c->Name();
                if (name == "matrix" || name == "translate" || name == "rotate" || name == "scale") {
                    Eigen::Matrix4d M;
                    if (!transform(c, M)) return false;
                    T = T * M;
                } else if (name == "lookat" || name == "skew") {
                    return bad("a <" + std::string(name) + "> transform, which this reader does not read");
                } else if (name == "instance_geometry") {
                    if (const XMLElement* g = byUrl(c->Attribute("url"), "geometry")) {
                        if (!instance(g, T)) return false;
                    }
                } else if (name == "instance_node") {
                    if (const XMLElement* n = byUrl(c->Attribute("url"), "node")) nodes.push_back(n);
                } else if (name == "node") {
                    nodes.push_back(c);
                }
            }
            for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) stack.push_back({*it, T, item.depth + 1});
        }
        return true;
    }

private:
    struct Geometry {
        bool read = false;
        std::vector<Eigen::Vector3d> positions;
        std::vector<std::array<std::uint32_t, 3>> triangles;
    };

    bool bad(const std::string& what) { return fail(why_, "not a COLLADA file (" + what + ")"); }

    void indexIds(const XMLElement* root)
    {
        std::vector<const XMLElement*> stack = {root};
        while (!stack.empty()) {
            const XMLElement* e = stack.back();
            stack.pop_back();
            if (const char* id = e->Attribute("id")) ids_.emplace(id, e);
            for (const XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) stack.push_back(c);
        }
    }

    // The element a local URL ("#id") names, when it is a `kind`; null otherwise.
    const XMLElement* byUrl(const char* url, const char* kind) const
    {
        if (!url || url[0] != '#') return nullptr;
        const auto it = ids_.find(url + 1);
        return it != ids_.end() && std::strcmp(it->second->Name(), kind) == 0 ? it->second : nullptr;
    }

    bool numbers(const XMLElement* e, std::vector<double>& out, const char* what)
    {
        out.clear();
        Words words(text(e));
        for (std::string_view w = words.next(); !w.empty(); w = words.next()) {
            float v;
            if (!number(w, v)) return bad(std::string("<") + what + "> holds \"" + std::string(w.substr(0, 20)) + "\"");
            out.push_back(v);
        }
        return true;
    }

    bool indices(const XMLElement* e, std::vector<std::uint32_t>& out)
    {
        out.clear();
        Words words(text(e));
        for (std::string_view w = words.next(); !w.empty(); w = words.next()) {
            std::uint32_t v;
            if (!number(w, v)) return bad("<p> holds \"" + std::string(w.substr(0, 20)) + "\", no index");
            out.push_back(v);
        }
        return true;
    }

    bool transform(const XMLElement* e, Eigen::Matrix4d& M)
    {
        std::vector<double> v;
        if (!numbers(e, v, e->Name())) return false;
        const std::string_view name = e->Name();
        const std::size_t wanted = name == "matrix" ? 16 : name == "rotate" ? 4 : 3;
        if (v.size() != wanted) return bad("<" + std::string(name) + "> needs " + std::to_string(wanted) + " numbers");
        M.setIdentity();
        if (name == "matrix") {
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) M(r, c) = v[static_cast<std::size_t>(4 * r + c)];
            }
        } else if (name == "translate") {
            M.topRightCorner<3, 1>() = Eigen::Vector3d(v[0], v[1], v[2]);
        } else if (name == "scale") {
            M.diagonal().head<3>() = Eigen::Vector3d(v[0], v[1], v[2]);
        } else {
            const Eigen::Vector3d axis(v[0], v[1], v[2]);
            const double norm = axis.norm();
            if (norm > 0.0 && std::isfinite(norm)) {
                M.topLeftCorner<3, 3>() = Eigen::AngleAxisd(v[3] * M_PI / 180.0, axis / norm).toRotationMatrix();
            }
        }
        return true;
    }

    // The positions of the <source> or <vertices> that `url` names.
    bool positionsOf(const char* url, std::vector<Eigen::Vector3d>& out)
    {
        const XMLElement* source = byUrl(url, "source");
        if (!source) {
            if (const XMLElement* vertices = byUrl(url, "vertices")) {
                for (const XMLElement* in = vertices->FirstChildElement("input"); in; in = in->NextSiblingElement("input")) {
                    const char* semantic = in->Attribute("semantic");
                    if (semantic && std::strcmp(semantic, "POSITION") == 0) source = byUrl(in->Attribute("source"), "source");
                }
            }
        }
        if (!source) return bad("a mesh whose vertices name no position <source>");
        std::vector<double> values;
        if (!numbers(source->FirstChildElement("float_array"), values, "float_array")) return false;
        const XMLElement* technique = source->FirstChildElement("technique_common");
        const XMLElement* accessor = technique ? technique->FirstChildElement("accessor") : nullptr;
        const unsigned stride = accessor ? accessor->UnsignedAttribute("stride", 1) : 3;
        const unsigned offset = accessor ? accessor->UnsignedAttribute("offset", 0) : 0;
        if (stride < 3) return bad("positions of fewer than three numbers each");
        std::size_t count = values.size() > offset ? (values.size() - offset) / stride : 0;
        if (accessor && accessor->Attribute("count")) count = std::min<std::size_t>(count, accessor->UnsignedAttribute("count"));
        out.resize(count);
        for (std::size_t k = 0; k < count; ++k) {
            const double* p = &values[offset + k * stride];
            out[k] = Eigen::Vector3d(p[0], p[1], p[2]);
        }
        return true;
    }

    bool readGeometry(const XMLElement* g, Geometry& geo)
    {
        geo.read = true;
        const XMLElement* mesh = g->FirstChildElement("mesh");
        if (!mesh) return true; // splines, convex meshes: nothing drawn
        const char* verticesUrl = nullptr;
        std::vector<std::uint32_t> p, counts, fan;
        std::vector<Eigen::Vector3d>& positions = geo.positions;
        bool positionsRead = false;
        for (const XMLElement* prim = mesh->FirstChildElement(); prim; prim = prim->NextSiblingElement()) {
            const std::string_view kind = prim->Name();
            if (kind != "triangles" && kind != "polylist" && kind != "polygons" && kind != "trifans" && kind != "tristrips") continue;
            unsigned tuple = 0, vertexOffset = 0;
            const char* source = nullptr;
            for (const XMLElement* in = prim->FirstChildElement("input"); in; in = in->NextSiblingElement("input")) {
                const unsigned offset = in->UnsignedAttribute("offset", 0);
                if (offset > 1000) return bad("an input offset of " + std::to_string(offset));
                tuple = std::max(tuple, offset + 1);
                const char* semantic = in->Attribute("semantic");
                if (semantic && (std::strcmp(semantic, "VERTEX") == 0 || std::strcmp(semantic, "POSITION") == 0)) {
                    vertexOffset = offset;
                    source = in->Attribute("source");
                }
            }
            if (!source) continue; // no positions: nothing to draw
            if (!positionsRead) {
                verticesUrl = source;
                if (!positionsOf(source, positions)) return false;
                positionsRead = true;
            } else if (std::strcmp(source, verticesUrl) != 0) {
                return bad("primitives of one mesh on different vertices");
            }
            auto corner = [&](std::size_t c, std::uint32_t& v) {
                v = p[c * tuple + vertexOffset];
                return v < positions.size() ? true : bad("a face names vertex " + std::to_string(v) + " of " + std::to_string(positions.size()));
            };
            auto addTriangles = [&](const std::vector<std::uint32_t>& corners, bool strip) {
                for (std::size_t c = 0; c + 2 < corners.size(); ++c) {
                    if (geo.triangles.size() >= kMaxMeshTriangles) return fail(why_, tooMany());
                    if (!strip) {
                        geo.triangles.push_back({corners[0], corners[c + 1], corners[c + 2]});
                    } else if (c % 2 == 0) {
                        geo.triangles.push_back({corners[c], corners[c + 1], corners[c + 2]});
                    } else {
                        geo.triangles.push_back({corners[c + 1], corners[c], corners[c + 2]});
                    }
                }
                return true;
            };
            // The polygons of this primitive: `counts` corners each (all of them when `oneList`)
            // over the index list `p`.
            auto polygons = [&](bool oneList, bool strip) {
                const std::size_t available = p.size() / tuple;
                if (oneList) counts.assign(1, static_cast<std::uint32_t>(std::min<std::size_t>(available, UINT32_MAX)));
                std::size_t c = 0;
                for (std::uint32_t n : counts) {
                    if (n > available - c) return bad("fewer indices than its polygons have corners");
                    fan.clear();
                    for (std::uint32_t k = 0; k < n; ++k, ++c) {
                        std::uint32_t v;
                        if (!corner(c, v)) return false;
                        fan.push_back(v);
                    }
                    if (!addTriangles(fan, strip)) return false;
                }
                return true;
            };
            if (kind == "triangles") {
                if (!indices(prim->FirstChildElement("p"), p)) return false;
                counts.assign(p.size() / tuple / 3, 3);
                if (!polygons(false, false)) return false;
            } else if (kind == "polylist") {
                if (!indices(prim->FirstChildElement("vcount"), counts) || !indices(prim->FirstChildElement("p"), p) ||
                    !polygons(false, false)) {
                    return false;
                }
            } else {
                // One polygon, fan or strip per <p> (a polygon with holes: its outline).
                const bool strip = kind == "tristrips";
                for (const XMLElement* e = prim->FirstChildElement(); e; e = e->NextSiblingElement()) {
                    const XMLElement* list = std::strcmp(e->Name(), "p") == 0    ? e
                                             : std::strcmp(e->Name(), "ph") == 0 ? e->FirstChildElement("p")
                                                                                 : nullptr;
                    if (list && (!indices(list, p) || !polygons(true, strip))) return false;
                }
            }
        }
        return true;
    }

    // Geometry `g` placed by `T` (its coordinates to the file's, the unit included).
    bool instance(const XMLElement* g, const Eigen::Matrix4d& T)
    {
        Geometry& geo = geometries_[g];
        if (!geo.read && !readGeometry(g, geo)) return false;
        if (out_.triangles.size() + geo.triangles.size() > kMaxMeshTriangles) return fail(why_, tooMany());
        for (const auto& t : geo.triangles) {
            std::array<std::uint32_t, 3> tri{};
            for (std::size_t k = 0; k < 3; ++k) {
                const Eigen::Vector4d p = T * geo.positions[t[k]].homogeneous();
                const Eigen::Vector3f f = p.head<3>().cast<float>();
                if (!f.allFinite()) return fail(why_, "a vertex that is not finite");
                tri[k] = join_.add(f.x(), f.y(), f.z());
            }
            out_.triangles.push_back(tri);
        }
        return true;
    }

    TriangleMesh& out_;
    VertexJoiner join_;
    std::string* why_ = nullptr;
    tinyxml2::XMLDocument doc_;
    std::map<std::string, const XMLElement*> ids_;
    std::map<const XMLElement*, Geometry> geometries_;
};

}  // namespace

bool readCollada(const std::string& text, TriangleMesh& out, std::string* why)
{
    return Collada(out).read(text, why);
}

}  // namespace vlm::mesh
