#pragma once
// The mass properties of an MJCF mesh, as MuJoCo's compiler computes them: the mesh read by
// the host's mesh reader (host/io/MeshFile.h), its vertices moved by −refpos, turned by
// refquat⁻¹ and scaled, then measured as a solid of unit density. Internal to the MJCF loader.
#include <string>
#include "host/EigenTypes.h"

namespace vlm {

struct MeshVolume {
    double volume = 0.0;                  // [m³]; a geom of density ρ has mass ρ·volume
    Vector3 center = Vector3::Zero();     // centre of the volume, mesh coordinates [m]
    Matrix3 axes = Matrix3::Identity();   // principal axes (columns), mesh coordinates
    Vector3 moments = Vector3::Zero();    // principal moments at unit density [m⁵]
};

// Measures the mesh at `path` as MuJoCo does by default ("legacy": every triangle's pyramid
// counts with its volume's magnitude, which is exact for a closed mesh around its centre), or
// with signed volumes (`exact`, MuJoCo's inertia="exact"). False with a reason in *error (no
// volume, a file the mesh reader refuses).
bool measureMesh(const std::string& path, const Vector3& scale, const Vector3& refpos,
                 const Matrix3& refrot, bool exact, MeshVolume& out, std::string* error);

}  // namespace vlm
