#pragma once
// Robot models from URDF files.
//
// Each URDF link becomes a Body link; its joint is the URDF joint whose child it is, with the
// joint's origin as the offset from the parent (translation xyz, rotation rpy) and its axis in
// the child's frame, which is the joint frame (see host/Link.h). Joint types: revolute and
// continuous (Revolute, continuous without limits), prismatic, fixed. Floating and planar
// joints are refused. Mass properties come from <inertial>: the CM offset is the inertial
// origin's xyz, and the inertia is turned from the inertial frame (its rpy) into link
// coordinates. Links and joints are numbered depth first from the root, children in the order
// their joints appear in the file. Every <collision> of a link is kept as a shape (box, sphere,
// cylinder, mesh), and the links' soles are found from them (host/io/LinkGeometry.h).
#include <string>
#include <vector>
#include "host/Body.h"
#include "host/Export.h"
#include "host/io/LinkGeometry.h"

namespace vlm {

// The deepest nesting of XML elements a URDF document may have. Robots need five or six
// levels (robot, link, collision, geometry, box); the limit keeps the recursive XML parser
// far from the end of its stack.
constexpr int kMaxUrdfElementDepth = 100;

// The largest magnitudes of a URDF value that describe a robot; beyond them a value is a
// fault in the file (a unit mistaken, a typo), and sums of them would overflow.
constexpr double kMaxUrdfLength = 1e4;  // origins, box and cylinder sizes, radii [m]
constexpr double kMaxUrdfMass = 1e6;    // a link's mass [kg]
constexpr double kMaxUrdfInertia = 1e6; // an inertia component [kg m²]

// A loaded model: the body and the link geometry the body itself does not hold.
struct VLM_HOST_EXPORT UrdfModel {
    BodyPtr body;
    // Every collision shape of every link, in link order and file order per link, with its mesh
    // read where it is one (host/io/LinkGeometry.h: LinkShape).
    std::vector<LinkShape> shapes;
    std::vector<LinkBox> boxes;  // the box shapes among them, in the same order
    // The sole of every link whose shapes can touch the floor (soleFromShapes), in link order:
    // found once, when the shapes are set.
    std::vector<Sole> linkSoles;
    // Lines worth showing the user about the file, one each (an MJCF world's bodies beside
    // the robot, left out; collision meshes not read).
    std::vector<std::string> notes;

    // Sets the shapes, the boxes and the soles from them (for `body`, which is set first), and
    // adds a note naming the collision meshes that were not read.
    void setShapes(std::vector<LinkShape> collisionShapes);
    // The sole of link `linkIndex`; false when the link has none.
    bool findSole(int linkIndex, Sole& out) const;
    // The soles of every link that has one, in link order.
    const std::vector<Sole>& soles() const { return linkSoles; }
};

// Loads a URDF file. On failure returns false, leaves `out` empty and writes to *error one
// line that starts with the file's path, e.g. "robot.urdf:12: XML error: ..." or
// "robot.urdf: joint \"base\" is of type floating, which is not supported". Refused besides
// what the URDF parser refuses: a document that is not UTF-8 text (the XML parser reads a
// broken character at the end past the end of the text), one nested deeper than
// kMaxUrdfElementDepth, a
// numeric attribute that is not a finite number (the parser would drop the element that
// holds it) or one beyond the magnitudes above, joints that do not make the links a tree,
// any error the parser reports while still returning a model, and a robot whose total mass
// is not positive and finite.
// Collision meshes are looked for as resolveMeshPath says (host/io/MeshFile.h), from the file's
// folder, then in `meshSearchDirs`; one that is not found or not a mesh is no error: its shape
// keeps no mesh and says why.
VLM_HOST_EXPORT bool loadUrdf(const std::string& path, UrdfModel& out, std::string* error = nullptr,
                              const std::vector<std::string>& meshSearchDirs = {});

// The same from the text of a URDF document; `sourceName` stands for the file in messages, and
// its folder is where mesh paths start from.
VLM_HOST_EXPORT bool loadUrdfFromString(const std::string& xml, const std::string& sourceName,
                                        UrdfModel& out, std::string* error = nullptr,
                                        const std::vector<std::string>& meshSearchDirs = {});

// The body alone; null on failure, with the reason in *error.
VLM_HOST_EXPORT BodyPtr loadUrdf(const std::string& path, std::string* error = nullptr);

// A copy of a loaded model with a body of its own (Body::clone: the same model to the last bit,
// in the original's state) and the same shapes (their meshes shared) and soles: what a second parse of the same text gives of a
// model that was never posed, without parsing, so that a robot read once can be posed by
// several runs at once. False, with `out` left empty, when no copy can be made (then parse the
// text again).
VLM_HOST_EXPORT bool copyUrdfModel(const UrdfModel& model, UrdfModel& out);

}  // namespace vlm
