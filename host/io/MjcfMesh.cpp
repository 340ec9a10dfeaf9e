#include "host/io/MjcfMesh.h"
#include <cmath>
#include <Eigen/Eigenvalues>

namespace vlm {

bool readMeshTriangles(const std::string& path, std::vector<float>& vertices,
                       std::vector<unsigned>& triangles, std::string* error)
{
    vertices.clear();
    triangles.clear();
    if (error) *error = "cannot read the mesh file " + path + " (mesh mass properties are not available yet)";
    return false;
}

bool measureMesh(const std::string& path, const Vector3& scale, const Vector3& refpos,
                 const Matrix3& refrot, bool exact, MeshVolume& out, std::string* error)
{
    std::vector<float> v;
    std::vector<unsigned> t;
    (void)scale;
    (void)refpos;
    (void)refrot;
    (void)exact;
    out = MeshVolume();
    return readMeshTriangles(path, v, t, error);
}

}  // namespace vlm
