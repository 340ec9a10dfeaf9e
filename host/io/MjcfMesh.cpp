#include "host/io/MjcfMesh.h"
#include <cmath>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <Eigen/Eigenvalues>

namespace vlm {

namespace {

// MuJoCo's smallest area, volume or length that counts (mjMINVAL).
constexpr double kMinVal = 1e-15;

// Twice the area and the unit normal of a triangle; (0, none) when it has no area.
double triangle(const Vector3& a, const Vector3& b, const Vector3& c, Vector3& normal)
{
    const Vector3 n = (b - a).cross(c - a);
    const double length = n.norm();
    if (length < kMinVal) {
        normal.setZero();
        return 0.0;
    }
    normal = n / length;
    return length / 2.0;
}

}  // namespace

// Reading the file, with the same importer and steps as the 3D view's meshes, so that the
// mass is that of the shape drawn.
bool readMeshTriangles(const std::string& path, std::vector<float>& vertices,
                       std::vector<unsigned>& triangles, std::string* error)
{
    vertices.clear();
    triangles.clear();
    Assimp::Importer importer;
    importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_IGNORE_UP_DIRECTION, true);
    const aiScene* scene = importer.ReadFile(
        path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_PreTransformVertices |
                  aiProcess_SortByPType);
    if (!scene || !scene->mRootNode) {
        const char* why = importer.GetErrorString();
        if (error) *error = "cannot read the mesh file " + path + (why && *why ? std::string(": ") + why : "");
        return false;
    }
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        if (!(mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE)) continue;
        const auto base = static_cast<unsigned>(vertices.size() / 3);
        for (unsigned k = 0; k < mesh->mNumVertices; ++k) {
            const aiVector3D& p = mesh->mVertices[k];
            vertices.insert(vertices.end(), {p.x, p.y, p.z});
        }
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices != 3) continue;
            for (unsigned k = 0; k < 3; ++k) triangles.push_back(base + face.mIndices[k]);
        }
    }
    if (triangles.empty()) {
        if (error) *error = "the mesh file " + path + " holds no triangles";
        return false;
    }
    return true;
}

bool measureMesh(const std::string& path, const Vector3& scale, const Vector3& refpos,
                 const Matrix3& refrot, bool exact, MeshVolume& out, std::string* error)
{
    out = MeshVolume();
    std::vector<float> file;
    std::vector<unsigned> faces;
    if (!readMeshTriangles(path, file, faces, error)) return false;
    const auto fail = [&](const std::string& why) {
        if (error) *error = "the mesh " + path + " " + why;
        return false;
    };
    // The vertices as MuJoCo places them: moved by −refpos, turned by refquat⁻¹, scaled. A
    // mirroring scale turns the triangles inside out; their order is reversed to keep them
    // facing outwards.
    std::vector<Vector3> v(file.size() / 3);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const Vector3 p(file[3 * i], file[3 * i + 1], file[3 * i + 2]);
        if (!p.allFinite()) return fail("has a vertex that is not a finite number");
        v[i] = scale.cwiseProduct(refrot.transpose() * (p - refpos));
    }
    if (scale.prod() < 0.0) {
        for (std::size_t t = 0; t < faces.size(); t += 3) std::swap(faces[t + 1], faces[t + 2]);
    }
    const std::size_t numFaces = faces.size() / 3;
    const auto corner = [&](std::size_t t, int k) -> const Vector3& { return v[faces[3 * t + static_cast<std::size_t>(k)]]; };

    // The centre of the surface, then the volume and its centre from pyramids on it: with
    // "legacy" each pyramid counts with its volume's magnitude.
    Vector3 surfaceCenter = Vector3::Zero();
    double area = 0.0;
    Vector3 n;
    for (std::size_t t = 0; t < numFaces; ++t) {
        const double a = triangle(corner(t, 0), corner(t, 1), corner(t, 2), n);
        surfaceCenter += a * (corner(t, 0) + corner(t, 1) + corner(t, 2)) / 3.0;
        area += a;
    }
    if (!(area >= kMinVal)) return fail("has no surface area");
    surfaceCenter /= area;
    double volume = 0.0;
    Vector3 moment = Vector3::Zero();
    for (std::size_t t = 0; t < numFaces; ++t) {
        const double a = triangle(corner(t, 0), corner(t, 1), corner(t, 2), n);
        const Vector3 c = (corner(t, 0) + corner(t, 1) + corner(t, 2)) / 3.0;
        double pyramid = (c - surfaceCenter).dot(n) * a / 3.0;
        if (!exact) pyramid = std::abs(pyramid);
        volume += pyramid;
        moment += pyramid * (c * 3.0 / 4.0 + surfaceCenter / 4.0);
    }
    if (!(volume >= kMinVal)) {
        return fail(volume < 0.0 ? "has a negative volume (its triangles face inwards)" : "has no volume");
    }
    const Vector3 center = moment / volume;

    // Second moments of the pyramids from the centre (tetrahedra on it), at unit density.
    double P[6] = {0, 0, 0, 0, 0, 0}; // xx, yy, zz, xy, xz, yz
    const int k[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};
    volume = 0.0;
    for (std::size_t t = 0; t < numFaces; ++t) {
        const Vector3 D = corner(t, 0) - center, E = corner(t, 1) - center, F = corner(t, 2) - center;
        const double a = triangle(D, E, F, n);
        double pyramid = ((D + E + F) / 3.0).dot(n) * a / 3.0;
        if (!exact) pyramid = std::abs(pyramid);
        volume += pyramid;
        for (int j = 0; j < 6; ++j) {
            const int p = k[j][0], q = k[j][1];
            P[j] += pyramid / 20.0 *
                    (2.0 * (D[p] * D[q] + E[p] * E[q] + F[p] * F[q]) + D[p] * E[q] + D[q] * E[p] + D[p] * F[q] +
                     D[q] * F[p] + E[p] * F[q] + E[q] * F[p]);
        }
    }
    Matrix3 inertia;
    inertia << P[1] + P[2], -P[3], -P[4], -P[3], P[0] + P[2], -P[5], -P[4], -P[5], P[0] + P[1];
    const Eigen::SelfAdjointEigenSolver<Matrix3> eig(inertia);
    const Vector3 d = eig.eigenvalues();
    if (!(volume >= kMinVal) || !(d.minCoeff() > 0.0)) return fail("has no volume to hold its inertia");
    Matrix3 axes = eig.eigenvectors();
    if (axes.determinant() < 0.0) axes.col(2) = -axes.col(2);
    out.volume = volume;
    out.center = center;
    out.axes = axes;
    out.moments = d;
    return true;
}

}  // namespace vlm
