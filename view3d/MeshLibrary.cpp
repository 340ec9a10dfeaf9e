#include "view3d/MeshLibrary.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>
#include <Eigen/Geometry>
#include "host/io/MeshFile.h"

namespace vlm::view3d {

namespace {

// Vertex normals made afresh, smooth across edges under kSmoothingAngle: the corners that meet
// at a position are grouped by their face's normal (each group gathers the faces within the
// angle of the group's first), and each group becomes one vertex with the mean normal of its
// faces. At most kMaxGroups groups per position keep this linear in the triangles, however
// many meet at one point (a mesh of identical triangles has all of them at three).
constexpr float kSmoothingCos = 0.5f; // cos 60°
constexpr int kMaxGroups = 16;        // more than any set of directions 60° apart (12 + 1)

std::shared_ptr<const MeshData> toRenderer(const TriangleMesh& tm)
{
    const std::size_t nt = tm.triangles.size();
    const std::size_t nv = tm.vertices.size();
    std::vector<Eigen::Vector3f> faceNormal(nt);
    for (std::size_t t = 0; t < nt; ++t) {
        const auto& f = tm.triangles[t];
        const Eigen::Vector3f n = (tm.vertices[f[1]] - tm.vertices[f[0]]).cross(tm.vertices[f[2]] - tm.vertices[f[0]]);
        const float len = n.norm();
        faceNormal[t] = len > 0.0f && std::isfinite(len) ? Eigen::Vector3f(n / len) : Eigen::Vector3f::Zero();
    }
    // The corners at each position (corner c is corner c % 3 of triangle c / 3).
    std::vector<std::uint32_t> first(nv + 1, 0), cornersAt(3 * nt);
    for (const auto& f : tm.triangles) {
        for (std::uint32_t v : f) ++first[v + 1];
    }
    for (std::size_t v = 0; v < nv; ++v) first[v + 1] += first[v];
    {
        std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
        for (std::size_t c = 0; c < 3 * nt; ++c) cornersAt[fill[tm.triangles[c / 3][c % 3]]++] = static_cast<std::uint32_t>(c);
    }

    struct Vertex {
        Eigen::Vector3f position, normal;
    };
    std::vector<Vertex> vertices;
    vertices.reserve(nv);
    std::vector<std::uint32_t> vertexOfCorner(3 * nt);
    struct Group {
        Eigen::Vector3f seed, sum;
        std::uint32_t vertex;
    };
    std::array<Group, kMaxGroups> groups;
    for (std::size_t v = 0; v < nv; ++v) {
        int count = 0;
        auto groupOf = [&](const Eigen::Vector3f& n) {
            int best = -1;
            float bestDot = -2.0f;
            for (int g = 0; g < count; ++g) {
                const float d = groups[static_cast<std::size_t>(g)].seed.dot(n);
                if (d >= kSmoothingCos) return g;
                if (d > bestDot) best = g, bestDot = d;
            }
            if (count < kMaxGroups) {
                groups[static_cast<std::size_t>(count)] = {n, Eigen::Vector3f::Zero(), static_cast<std::uint32_t>(vertices.size())};
                vertices.push_back({tm.vertices[v], n});
                return count++;
            }
            return best;
        };
        // Faces with a normal first; faces of no area join the first group (or make one).
        for (int pass = 0; pass < 2; ++pass) {
            for (std::uint32_t k = first[v]; k < first[v + 1]; ++k) {
                const std::uint32_t c = cornersAt[k];
                const Eigen::Vector3f& n = faceNormal[c / 3];
                const bool flat = n.isZero();
                if (flat != (pass == 1)) continue;
                const int g = flat ? (count > 0 ? 0 : groupOf(Eigen::Vector3f::UnitZ())) : groupOf(n);
                groups[static_cast<std::size_t>(g)].sum += n;
                vertexOfCorner[c] = groups[static_cast<std::size_t>(g)].vertex;
            }
        }
        for (int g = 0; g < count; ++g) {
            const Group& group = groups[static_cast<std::size_t>(g)];
            const float len = group.sum.norm();
            if (len > 0.0f) vertices[group.vertex].normal = group.sum / len;
        }
    }

    auto mesh = std::make_shared<MeshData>();
    mesh->numTriangles = static_cast<int>(nt);
    mesh->numVertices = static_cast<int>(vertices.size());
    mesh->vertices.resize(static_cast<qsizetype>(vertices.size()) * MeshData::kStride);
    mesh->indices.resize(static_cast<qsizetype>(3 * nt) * static_cast<qsizetype>(sizeof(quint32)));
    float* out = reinterpret_cast<float*>(mesh->vertices.data());
    Eigen::Vector3f lo = Eigen::Vector3f::Constant(1e30f), hi = Eigen::Vector3f::Constant(-1e30f);
    for (const Vertex& v : vertices) {
        for (int a = 0; a < 3; ++a) *out++ = v.position[a];
        for (int a = 0; a < 3; ++a) *out++ = v.normal[a];
        lo = lo.cwiseMin(v.position);
        hi = hi.cwiseMax(v.position);
    }
    std::copy(vertexOfCorner.begin(), vertexOfCorner.end(), reinterpret_cast<quint32*>(mesh->indices.data()));
    mesh->boundsMin = QVector3D(lo.x(), lo.y(), lo.z());
    mesh->boundsMax = QVector3D(hi.x(), hi.y(), hi.z());
    return mesh;
}

}  // namespace

std::shared_ptr<const MeshData> loadMesh(const std::string& path, std::string* error)
{
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<const MeshData>> cache;
    std::lock_guard<std::mutex> lock(mutex);
    if (std::shared_ptr<const MeshData> known = cache[path].lock()) return known;
    TriangleMesh triangles;
    if (!loadMeshFile(path, triangles, error)) return nullptr;
    std::shared_ptr<const MeshData> mesh = toRenderer(triangles);
    cache[path] = mesh;
    return mesh;
}

}  // namespace vlm::view3d
