#include "host/io/MjcfMesh.h"
#include <cmath>
#include <vector>
#include <Eigen/Eigenvalues>
#include "host/io/MeshFile.h"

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

bool measureMesh(const std::string& path, const Vector3& scale, const Vector3& refpos,
                 const Matrix3& refrot, bool exact, MeshVolume& out, std::string* error)
{
    out = MeshVolume();
    TriangleMesh mesh;
    if (!loadMeshFile(path, mesh, error)) return false;
    const auto fail = [&](const std::string& why) {
        if (error) *error = "the mesh " + path + " " + why;
        return false;
    };
    // The vertices as MuJoCo places them: moved by −refpos, turned by refquat⁻¹, scaled. A
    // mirroring scale turns the triangles inside out; their order is reversed to keep them
    // facing outwards.
    std::vector<Vector3> v(mesh.vertices.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = scale.cwiseProduct(refrot.transpose() * (mesh.vertices[i].cast<double>() - refpos));
    }
    std::vector<unsigned> faces;
    faces.reserve(3 * mesh.triangles.size());
    const bool mirrored = scale.prod() < 0.0;
    for (const auto& t : mesh.triangles) faces.insert(faces.end(), {t[0], mirrored ? t[2] : t[1], mirrored ? t[1] : t[2]});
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
