#pragma once
// A 3D view of a robot playing a motion, for a Widgets window: the robot's visual geometry
// posed frame by frame with the host's forward kinematics, the floor with a grid and, for the
// current frame, the support polygon, the desired, balanced and unbalanced ZMP and the CM's
// ground projection. The unbalanced motion can be shown instead of the balanced one or beside
// it as a translucent ghost; the ghost can also play a motion as a physics simulation made it
// (the balanced or the unbalanced one, setSimulatedMotions). A row of options above the
// picture chooses that, the ghost, the trails,
// following the root link and the camera presets; the mouse orbits (left button), pans (right
// or middle button, or shift) and zooms (wheel).
//
// Meshes are read once per file (MeshLibrary) and shared by the robot and its ghost. Each link
// is drawn by the view's one rule (view/RobotScene.h): its visuals, else its collision shapes,
// else the box of its inertia, else bars to its children; a mesh that cannot be drawn is
// listed in missingMeshes() and its link falls back. Switching frames allocates nothing in this class.
//
// Rendering needs OpenGL: with QT_QPA_PLATFORM=offscreen the view grabs blank; under Xvfb
// Mesa's software renderer draws it. A program that puts the view into a window after making
// it (a layout, a splitter) sets Qt::AA_ShareOpenGLContexts before its QApplication exists:
// otherwise the embedded Quick widget rebuilds its scene on the move and drops the view's
// nodes.
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <boost/shared_ptr.hpp>
#include <QImage>
#include <QMetaProperty>
#include <QPointF>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include "host/Body.h"
#include "host/BodyMotion.h"
#include "host/io/VisualGeometry.h"
#include "view/RobotScene.h"
#include "view/ViewOptions.h"
#include "view3d/GroundOverlays.h"

class QCheckBox;
class QComboBox;
class QQmlComponent;
class QQuick3DGeometry;
class QQuick3DObject;
class QQuickItem;
class QQuickWidget;

namespace vlm::view3d {

struct MeshData;
using ConstBodyMotionPtr = boost::shared_ptr<const BodyMotion>; // the host's motion pointer

class RobotView : public QWidget {
    Q_OBJECT
public:
    enum class Show { Balanced, Unbalanced, Both };
    // What the ghost of Show::Both plays beside the balanced motion.
    enum class Ghost { Unbalanced, SimulatedBalanced, SimulatedUnbalanced };
    enum class CameraPreset { Front, Side, Top, Iso };

    explicit RobotView(QWidget* parent = nullptr);
    ~RobotView() override;

    // The robot to draw. The view poses `body` itself (give it a body of its own, loaded from
    // the same file as `visuals`). Replaces any earlier robot and clears the motions.
    void setRobot(const BodyPtr& body, const VisualGeometry& visuals);
    // Loads the URDF at `path` and its visual geometry, meshes searched as resolveMeshPath
    // says; false with one line in *error when the model cannot be loaded (a missing mesh is
    // no error: see missingMeshes()).
    bool loadRobot(const std::string& path, const std::vector<std::string>& meshDirs,
                   std::string* error = nullptr);
    const BodyPtr& body() const { return body_; }

    // The motions to play (either may be null) and what to draw on the floor. Shows the
    // frame at the current time.
    void setMotions(ConstBodyMotionPtr balanced, ConstBodyMotionPtr unbalanced,
                    GroundOverlays overlays);
    // The simulated motions (joints and root pose per frame, at the motions' frame rate), either
    // may be null; the ghost plays them when chosen. setMotions and setRobot drop them.
    void setSimulatedMotions(ConstBodyMotionPtr balanced, ConstBodyMotionPtr unbalanced);
    // The ghost's motion; the ghost is not drawn while it has none (a simulation not yet made).
    void setGhost(Ghost ghost);
    Ghost ghost() const { return ghostChoice_; }
    const BodyMotion* ghostMotion(Ghost ghost) const;
    // [s] of the last frame of the longer motion; 0 without one.
    double duration() const;
    double frameRate() const; // [frames/s] of the motions, 100 without one

    const GroundOverlays& overlays() const { return overlays_; }
    double time() const { return time_; } // [s]
    int frame() const { return frame_; }  // motion frame shown, −1 when none

    void setShowMode(Show show);
    Show showMode() const { return show_; }
    void setTrailsVisible(bool on);
    // Follows the root link, as the user chose: the view no longer decides for each motion.
    void setFollowRoot(bool on);
    bool followRoot() const { return followRoot_; }
    // Until the user chooses, the view follows motions whose root travels more than this
    // horizontally [m] from where it starts (a walk), and frames the robot standing otherwise.
    static constexpr double kTravelToFollow = 0.3;
    void resetCamera();
    void setCameraPreset(CameraPreset preset);

    // The meshes that could not be drawn, one line each ("URI: why it was not taken", e.g.
    // "URI: not found (looked for ...)", or "path: why it could not be read").
    const QStringList& missingMeshes() const { return missingMeshes_; }
    // One line naming the links drawn without visuals of their own (view/RobotScene.h), empty
    // when every drawn link shows its visuals.
    std::string fallbackLine() const { return scene_.fallbackLine(); }
    const view::RobotScene& scene() const { return scene_; }
    // Triangles drawn per robot (meshes counted; primitives not) and shapes per robot.
    int numMeshTriangles() const { return numMeshTriangles_; }
    int numMeshVertices() const { return numMeshVertices_; } // shared by their triangles
    int numShapes() const { return numShapes_; }

    // A picture as the command line asks for it (view/ViewOptions.h): the camera, following and
    // the ghost; the size is grabView's.
    void applyPictureSettings(const view::ViewSettings& settings);

    // The view's pixels as rendered now (renders if needed); null when it cannot render.
    QImage grabView();
    // The same at `size` in pixels (the picture is drawn at that size, then the view is given
    // back its own); null when it cannot render.
    QImage grabView(const QSize& size);
    // Where the world point p [m] appears in grabView()'s image, in pixels.
    QPointF viewPosition(const Vector3& p) const;

    QQuickWidget* quickWidget() const { return quick_; }

public slots:
    // Shows the frame nearest to `seconds`, held to the motion's range.
    void setTime(double seconds);

private:
    struct Instance {                  // one drawn copy of the robot
        QQuick3DObject* root = nullptr;
        std::vector<QQuick3DObject*> links; // per link, in world coordinates
    };

    QQuick3DObject* newNode(QQuick3DObject* parent);
    QQuick3DObject* newModel(QQuick3DObject* parent, const QString& source,
                             QQuick3DGeometry* geometry, const QColor& color, bool lit = true);
    void place(QQuick3DObject* node, const Affine3& pose) const;
    void place(QQuick3DObject* node, const QVector3D& position, const QQuaternion& rotation,
               const QVector3D& scale) const;
    void setNodeVisible(QQuick3DObject* node, bool visible) const;
    void addShape(Instance& instance, const VisualShape& shape);
    void buildInstance(Instance& instance, QQuick3DObject* root);
    void buildOverlays();
    void clearScene();
    void showFrame(int frame);
    void poseInstance(Instance& instance, const BodyMotion& motion, int frame);
    void placeMarker(QQuick3DObject* marker, const std::vector<Vector3>& seq, int index,
                     double radius, double height);
    void placeSupport(int index);
    void updateFollowedNode();
    void applyFollow(bool on);
    void updateGhostChoices();
    QVector3D toScene(const Vector3& world) const;

    QComboBox* showBox_ = nullptr;
    QComboBox* ghostBox_ = nullptr;
    QCheckBox* trailsBox_ = nullptr;
    QCheckBox* followBox_ = nullptr;
    QQuickWidget* quick_ = nullptr;
    QPointer<QQuickItem> sceneItem_; // the scene's root item
    QQuick3DObject* robotNode_ = nullptr;
    QQuick3DObject* ghostNode_ = nullptr;
    QQuick3DObject* overlayNode_ = nullptr;
    QQuick3DObject* worldNode_ = nullptr;
    QQmlComponent* modelComponent_ = nullptr;
    QQmlComponent* nodeComponent_ = nullptr;
    // Node properties, looked up once and written by index each frame.
    QMetaProperty positionProperty_, rotationProperty_, scaleProperty_, visibleProperty_;

    BodyPtr body_;
    VisualGeometry visuals_;
    std::map<const MeshData*, QQuick3DGeometry*> geometries_; // one per mesh file
    std::vector<std::shared_ptr<const MeshData>> meshes_;     // per shape, null for primitives
    view::RobotScene scene_;          // what each link is drawn with
    QStringList missingMeshes_;
    int numMeshTriangles_ = 0;
    int numMeshVertices_ = 0;
    int numShapes_ = 0;
    Instance robot_, ghost_;

    ConstBodyMotionPtr balanced_, unbalanced_;
    ConstBodyMotionPtr simulatedBalanced_, simulatedUnbalanced_;
    Ghost ghostChoice_ = Ghost::Unbalanced;
    std::vector<QQuick3DObject*> ghostModels_; // the ghost's models, for its colour
    GroundOverlays overlays_;
    Show show_ = Show::Balanced;
    bool trails_ = false;
    bool followRoot_ = false;
    bool followChosen_ = false; // the user set following: motions no longer decide it
    bool cameraFitted_ = false; // aimed at the robot in its motions
    double time_ = 0.0;
    int frame_ = -1;

    // Floor markers and their trails: desired, balanced, unbalanced ZMP, CM projection.
    static constexpr int kNumMarkers = 4;
    static constexpr int kTrailDots = 12;   // dots per trail
    static constexpr int kTrailStride = 4;  // frames between dots
    static constexpr int kMaxEdges = kMaxHullInput;
    QQuick3DObject* markers_[kNumMarkers] = {};
    QQuick3DObject* trailDots_[kNumMarkers][kTrailDots] = {};
    QQuick3DObject* edges_[kMaxEdges] = {};
    Vector3 hullScratch_[kMaxHullInput];
    std::vector<Vector3> cmBalanced_, cmUnbalanced_; // CM per motion frame, world [m]
};

}  // namespace vlm::view3d
