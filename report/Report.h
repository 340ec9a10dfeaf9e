#pragma once
// The balance report: one self-contained HTML file that opens from file:// with no network and
// no other file. It holds the summary table, the ZMP charts and a 3D playback of the balanced
// motion (the unbalanced one as a ghost); the page's script, built from report/web/ at build
// time, is embedded in this library.
//
// Frames and units: every point is in the model's world frame (z up, x forward, y to the
// left) in metres, as in host/Link.h; times in seconds. The page alone turns z-up into the
// browser's y-up.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include "host/Body.h"
#include "host/BodyMotion.h"
#include "host/EigenTypes.h"
#include "host/io/VisualGeometry.h"

namespace vlm::report {

// Largest and RMS horizontal ZMP error of one motion against the desired ZMP [m].
struct ZmpErrors {
    double maxX = 0.0;
    double maxY = 0.0;
    double rmsX = 0.0;
    double rmsY = 0.0;
    double maxHorizontal = 0.0; // largest |(ex, ey)|
};

struct ReportSummary {
    std::string robot;   // robot name or file
    std::string motion;  // motion name or file
    int numJoints = 0;
    double mass = 0.0;   // [kg]
    int numIterations = 0;
    // The settings of the run as shown, in order: ("gravity [m/s²]", "9.8"), ...
    std::vector<std::pair<std::string, std::string>> settings;
    ZmpErrors before;    // unbalanced motion
    ZmpErrors after;     // balanced motion
    bool marginKnown = false;
    double marginMin = 0.0;  // [m] smallest signed distance of the balanced ZMP to the support
                             // polygon's edge, negative outside
    double marginTime = 0.0; // [s] when it occurs
    double waistShift = 0.0; // [m] largest horizontal waist shift, balanced against unbalanced
    std::vector<std::string> warnings;
    // The physics checks as the run's JSON summary gives them (its "physics" array: one entry
    // per engine and motion, docs/velmora-balance.md); empty where no check ran. The page
    // makes a table of whatever the entries hold.
    std::string physicsJson;
};

// A motion as the report plays it, frame by frame over the report's frames.
struct ReportMotion {
    std::vector<Affine3> rootPoseSeq; // root link pose, world, per frame
    std::vector<double> jointValueSeq; // frames × joints, row-major, in ReportData::jointNames
                                       // order [rad or m]
};

// The root pose and joint values of frames fromFrame … toFrame of a host motion (root pose from
// link 0 of its link-position sequence).
ReportMotion reportMotionFrom(const BodyMotion& motion, int fromFrame, int toFrame);

// Largest horizontal distance [m] between the root positions of two motions of equal length.
double maxWaistShift(const ReportMotion& balanced, const ReportMotion& unbalanced);

// A horizontal point (x, y) of the world frame [m].
struct Point2 {
    double x = 0.0;
    double y = 0.0;
};

// A span of time shaded in the charts, e.g. a boundary smoother window.
struct TimeWindow {
    double begin = 0.0; // [s]
    double end = 0.0;   // [s]
    std::string label;
};

// Gives the bytes of a mesh file named in the robot file (`uri` exactly as written there, e.g.
// "package://pkg/meshes/leg.stl" or "meshes/leg.stl"). False, with a reason in *reason, when
// the caller cannot or will not provide it; the report then leaves the mesh out and says so,
// as it does when the bytes are not a mesh of the format the name claims.
using MeshResolver =
    std::function<bool(const std::string& uri, std::string& bytes, std::string* reason)>;

// The resolver of the host's one rule for mesh files (host/io/MeshFile.h: resolveMeshPath,
// readMeshBytes): a mesh of the URDF in folder `urdfDir` is read only from that folder's tree,
// the package folder that holds it and the folders `meshDirs` (the user's mesh paths), and
// only from a regular file; the reason otherwise.
MeshResolver fileMeshResolver(std::vector<std::string> meshDirs, std::string urdfDir);

struct ReportData {
    std::string title;         // the page's title
    ReportSummary summary;

    // Per frame, all of the same length.
    std::vector<double> times;           // [s]
    std::vector<Vector3> desiredZmp;     // world [m]
    std::vector<Vector3> unbalancedZmp;  // recomputed from the unbalanced motion, world [m]
    std::vector<Vector3> balancedZmp;    // recomputed from the balanced motion, world [m]
    std::vector<Vector3> cm;             // centre of mass of the balanced motion, world [m]
    // The support polygon of each frame: its vertices in order (empty when nothing is on the
    // floor). The charts' band is its extent along x and y.
    std::vector<std::vector<Point2>> supportPolygonSeq;
    std::vector<TimeWindow> smootherWindows;

    std::vector<std::string> jointNames; // the body's joint names, the columns of jointValueSeq
    ReportMotion balanced;
    ReportMotion unbalanced;             // empty to show no ghost

    // The robot as the host loaded it, from any robot file, and its geometry (loaded for the
    // same body). The page draws each link by the view's one rule (view/RobotScene.h).
    BodyPtr body;
    VisualGeometry geometry;
    // Unset: each mesh is read from where the host's rule found it when the geometry was
    // loaded (VisualShape::meshPath), or left out with the rule's reason.
    MeshResolver meshResolver;
    // Largest total of mesh bytes embedded (before base64). Meshes beyond it are decimated
    // (binary and ASCII STL) or left out (other formats); the report lists both. A mesh the page
    // itself cannot draw is drawn as nothing, and the page names it.
    std::size_t meshBudgetBytes = 9u * 1024u * 1024u;
};

// Whether this build holds the page's script (built with BALANCER_WITH_REPORT and Node.js).
bool reportAvailable();

// Checks the data and writes the report to `path` through a temporary file beside it, renamed
// into place when complete; an existing file is replaced only then. False with one line in
// *error ("path: ..." or what in the data is wrong) when the report is unavailable, the data
// are inconsistent or the file cannot be written; nothing is left behind then.
bool writeReport(const ReportData& data, const std::string& path, std::string* error);
// The same page as text, for a caller that writes it with other outputs; false with one line in
// *error.
bool renderReport(const ReportData& data, std::string& html, std::string* error);

// One clip of a batch, for the index page.
struct ReportIndexEntry {
    std::string clip;        // motion name shown
    std::string reportLink;  // link to its report, relative to the index (empty: none)
    bool passed = false;     // the clip's verdict
    std::string verdict;     // short text, e.g. "balanced" or "failed: no desired ZMP"
    double errorBefore = 0.0; // [m] largest horizontal ZMP error, unbalanced (negative: unknown)
    double errorAfter = 0.0;  // [m] the same, balanced (negative: unknown)
};

// Writes the batch's index page (a plain HTML table, no script), atomically as writeReport.
bool writeReportIndex(const std::vector<ReportIndexEntry>& entries, const std::string& path,
                      std::string* error, const std::string& title = "Balance reports");

}  // namespace vlm::report
