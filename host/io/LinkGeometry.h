#pragma once
// Collision shapes kept with a loaded model, and the soles of the feet found from them.
//
// A sole is where a foot touches a flat floor: the convex hull of the lowest points of its
// link's collision shapes. With the link level (its z axis up), the points of its shapes that
// lie at most kSoleContactBand above the lowest of them touch the floor (what a sole gives under
// load); their convex hull, seen from above and placed at the lowest point's height, is the
// sole. Curved shapes (spheres, capsules, cylinders, ellipsoids) are taken as fine polyhedra
// inscribed in them and a hull of many corners is cut down to kMaxSoleCorners by dropping the
// corners whose loss takes the least area, so that a sole never reaches beyond its shapes.
#include <array>
#include <memory>
#include <string>
#include <vector>
#include <Eigen/Core>
#include "host/Body.h"
#include "host/EigenTypes.h"
#include "host/Export.h"
#include "host/io/MeshFile.h"

namespace vlm {

enum class ShapeType { Box, Cylinder, Sphere, Mesh, Capsule, Ellipsoid };

// A shape of a link, placed in the link's coordinates (the link frame is its joint frame, see
// host/Link.h), as the robot's file gives it.
struct ShapeGeometry {
    int linkIndex = -1;                      // Body::link(j) index
    ShapeType type = ShapeType::Box;
    // Box: full edge lengths; sphere: (radius, radius, radius); cylinder and capsule: (radius,
    // radius, length of the axis along the shape's z; a capsule's between its end spheres'
    // centres); ellipsoid: its three semi-axes along the shape's x, y, z [m]. Unused for meshes.
    Vector3 size = Vector3::Zero();
    std::string meshUri;                     // the mesh's filename as written
    std::string meshPath;                    // where it was found (resolveMeshPath); empty when not
    std::string meshProblem;                 // why the mesh was not found or not read, in one line
    Vector3 meshScale = Vector3::Ones();     // per axis of the mesh's own coordinates
    Affine3 origin = Affine3::Identity();    // shape frame to link coordinates
};

// A collision shape with its mesh, read (host/io/MeshFile.h) when the shape is one and its file
// may be read; null otherwise, with the reason in meshProblem.
struct LinkShape : ShapeGeometry {
    std::shared_ptr<const TriangleMesh> mesh; // the file's coordinates, before meshScale
};

// A box collision shape of a link, in the link's coordinates.
struct LinkBox {
    int linkIndex = -1;                     // Body::link(j) index
    Vector3 size = Vector3::Zero();         // full edge lengths along the box axes [m]
    Vector3 center = Vector3::Zero();       // box centre, link coordinates [m]
    Matrix3 rotation = Matrix3::Identity(); // box axes to link coordinates
};

// The points of a foot's shapes at most this far above their lowest point touch the floor [m].
constexpr double kSoleContactBand = 1e-3;
// The most corners a sole's outline has.
constexpr int kMaxSoleCorners = 16;

// Corners of a sole (Sole::corner, Sole::placeCorners): the first `count` of `points`, for a
// range-for.
struct SoleCorners {
    std::array<Vector3, kMaxSoleCorners> points;
    int count = 0;
    const Vector3* begin() const { return points.data(); }
    const Vector3* end() const { return points.data() + count; }
};

// The sole of a foot, in its link's coordinates: a convex polygon in the plane z = center.z,
// and the rectangle around it along the link's x and y axes.
struct VLM_HOST_EXPORT Sole {
    int linkIndex = -1;               // Body::link(j) index of the foot
    Vector3 center = Vector3::Zero(); // centre of the rectangle, in the sole's plane [m]
    double length = 0.0;              // the rectangle's edge along the link's x axis [m]
    double width = 0.0;               // ... along its y axis [m]
    // The outline's corners, counter-clockwise seen from above (from the link's +z), as x, y
    // offsets from `center` in the sole's plane [m], one column each: the first outlineSize;
    // when there are none the outline is the rectangle itself.
    Eigen::Matrix<double, 2, kMaxSoleCorners> outline = Eigen::Matrix<double, 2, kMaxSoleCorners>::Zero();
    int outlineSize = 0;

    // A sole that can carry the robot: the rectangle has an area (length and width positive).
    bool hasSize() const { return length > 0.0 && width > 0.0; }
    // Corners of the outline: outlineSize, or 4 for the rectangle; 0 without a size.
    int numCorners() const;
    // Corner i (0 <= i < numCorners()), counter-clockwise from above, link coordinates [m].
    Vector3 corner(int i) const;
    // The corners where the link's pose puts them: position + attitude · corner(i), written to
    // out[0 ... numCorners()); world coordinates when the pose is the link's world pose. Returns
    // numCorners(); allocates nothing.
    int placeCorners(const Vector3& position, const Matrix3& attitude, Vector3* out) const;
    SoleCorners placeCorners(const Vector3& position, const Matrix3& attitude) const;
    // The corners in link coordinates.
    SoleCorners corners() const;
    // Makes the sole the rectangle of that centre and size (its outline is the rectangle).
    void setRectangle(const Vector3& centre, double length, double width);
};

// The face of `box` whose outward normal is closest to the link's −z axis, as a sole: the
// rectangle of the face's centre and of its edges nearest to the link's x and y axes.
VLM_HOST_EXPORT Sole soleFromBox(const LinkBox& box);

// The box of a box shape.
VLM_HOST_EXPORT LinkBox boxOfShape(const ShapeGeometry& shape);

// How low a collision shape reaches as its link lies: for a link at world position p with
// attitude R, the shape's lowest world height is p.z + lowestAlong(Rᵀ·(0, 0, 1)) (the world's
// up in link coordinates). Exact for every shape kind (a mesh by its vertices); made once per
// shape (a mesh keeps its vertices in link coordinates), asked per frame without allocating.
class VLM_HOST_EXPORT ShapeReach {
public:
    explicit ShapeReach(const LinkShape& shape);
    int linkIndex() const { return link_; }
    // A mesh that was not read reaches nowhere.
    bool empty() const { return type_ == ShapeType::Mesh && points_.empty(); }
    // The height of the shape's lowest point along `up` (a unit vector, link coordinates) above
    // the link's origin [m], negative below; +infinity when empty().
    double lowestAlong(const Vector3& up) const;

private:
    int link_ = -1;
    ShapeType type_ = ShapeType::Box;
    Vector3 centre_ = Vector3::Zero();   // link coordinates [m]
    Vector3 halfAxis_ = Vector3::Zero(); // capsule, cylinder: half their axis, link coordinates [m]
    Vector3 axis_ = Vector3::UnitZ();    // capsule, cylinder: the unit axis
    Matrix3 semiAxes_ = Matrix3::Zero(); // ellipsoid, sphere: columns the semi-axes, link coordinates [m]
    double radius_ = 0.0;                // capsule, cylinder [m]
    std::vector<Vector3> points_;        // box: its corners; mesh: its vertices, link coordinates [m]
};

// The sole of link `linkIndex` from its shapes in `shapes` (those of other links are skipped):
// false when it has none that can touch the floor (meshes that were not read are left out). A
// link whose lowest points are the bottom face of one box whose axes lie along the link's axes
// has that face as its sole, exactly as soleFromBox gives it.
VLM_HOST_EXPORT bool soleFromShapes(const std::vector<LinkShape>& shapes, int linkIndex, Sole& out);

// The soles of every link of the `numLinks` that has shapes that can touch the floor, in link
// order.
VLM_HOST_EXPORT std::vector<Sole> solesOfShapes(const std::vector<LinkShape>& shapes, int numLinks);

// The soles of `soles` that can be feet: with every joint of `body` at 0 (mimic joints as their
// masters make them) and the root at the world's origin, those whose lowest corner lies within
// kFootHeightBand of the lowest corner of all of them; soles without a size are left out.
constexpr double kFootHeightBand = 0.01; // [m]
VLM_HOST_EXPORT std::vector<Sole> lowestSoles(const Body& body, const std::vector<Sole>& soles);

// A sole given by hand, "LINK=L,W[,X,Y[,Z]]": link LINK's sole is the rectangle L × W (along the
// link's x and y) centred at (X, Y, Z) in link coordinates; without X, Y the centre of the
// model's sole of that link (else the link's origin), without Z that sole's height (else 0).
struct SoleOption {
    std::string link;
    double length = 0.0, width = 0.0;     // [m]
    bool hasCenter = false;               // X and Y given
    Eigen::Vector2d center = Eigen::Vector2d::Zero(); // [m]
    bool hasHeight = false;               // Z given
    double height = 0.0;                  // [m]
};

// The option's text as a SoleOption; false with one line in *error that says what to write,
// e.g. "--sole \"foot=0.2\": give the sole as LINK=LENGTH,WIDTH[,X,Y[,Z]] (metres, link
// coordinates)". Lengths must be positive and, like the centre, within kMaxSoleLength.
constexpr double kMaxSoleLength = 1e4; // [m]
VLM_HOST_EXPORT bool parseSoleOption(const std::string& text, SoleOption& out, std::string* error = nullptr);

// `soles` (one per link at most) with each option's sole in place of the model's one for its
// link, or added; false with one line in *error naming a link the body does not have (and the
// closest names). The soles stay in link order.
VLM_HOST_EXPORT bool applySoleOptions(const std::vector<SoleOption>& options, const Body& body,
                                      std::vector<Sole>& soles, std::string* error = nullptr);

}  // namespace vlm
