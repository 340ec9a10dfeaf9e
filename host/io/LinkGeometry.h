#pragma once
// Collision shapes kept with a loaded model: boxes, and the sole of a foot derived from one.
#include "host/EigenTypes.h"
#include "host/Export.h"

namespace vlm {

// A box collision shape of a link, in the link's coordinates.
struct LinkBox {
    int linkIndex = -1;                     // Body::link(j) index
    Vector3 size = Vector3::Zero();         // full edge lengths along the box axes [m]
    Vector3 center = Vector3::Zero();       // box centre, link coordinates [m]
    Matrix3 rotation = Matrix3::Identity(); // box axes to link coordinates
};

// The sole of a foot: the face of its box that points down (towards −z of the link).
struct Sole {
    int linkIndex = -1;               // Body::link(j) index of the foot
    Vector3 center = Vector3::Zero(); // centre of the sole face, link coordinates [m]
    double length = 0.0;              // edge of the face nearest to the link's x axis [m]
    double width = 0.0;               // edge nearest to the link's y axis [m]
};

// The face of `box` whose outward normal is closest to the link's −z axis, as a sole.
VLM_HOST_EXPORT Sole soleFromBox(const LinkBox& box);

}  // namespace vlm
