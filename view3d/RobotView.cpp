#include "view3d/RobotView.h"
#include <algorithm>
#include <cmath>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QHBoxLayout>
#include <QToolButton>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuaternion>
#include <QQuick3DGeometry>
#include <QQuick3DObject>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QCoreApplication>
#include <QVBoxLayout>
#include <QVector3D>
#include "host/io/RobotModel.h"
#include "view3d/MeshGeometry.h"
#include "view3d/MeshLibrary.h"

// The scene file is compiled in as a resource of this static library.
static void initView3dResources() { Q_INIT_RESOURCE(view3d_scene); }

namespace vlm::view3d {

namespace {

// Qt Quick 3D's built-in primitives: a cube of edge 100, a sphere and a cylinder of radius
// 50, the cylinder 100 long along its y axis.
constexpr float kPrimitiveSize = 100.0f;
constexpr float kPrimitiveRadius = 50.0f;

// Turns the built-in cylinder's y axis onto the z axis of a URDF cylinder.
const QQuaternion& cylinderToZ()
{
    static const QQuaternion q = QQuaternion::fromAxisAndAngle(1.0f, 0.0f, 0.0f, 90.0f);
    return q;
}

QVector3D toQt(const Vector3& v)
{
    return QVector3D(static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z()));
}

QQuaternion toQt(const Matrix3& R)
{
    const Eigen::Quaterniond q(R);
    return QQuaternion(static_cast<float>(q.w()), static_cast<float>(q.x()),
                       static_cast<float>(q.y()), static_cast<float>(q.z()));
}

QColor toColor(const Eigen::Vector4d& rgba)
{
    return QColor::fromRgbF(static_cast<float>(rgba[0]), static_cast<float>(rgba[1]),
                            static_cast<float>(rgba[2]), static_cast<float>(rgba[3]));
}

const char* kModelQml = R"(import QtQuick
import QtQuick3D
Model {
    id: m
    property color color: "grey"
    property bool lit: true
    materials: DefaultMaterial {
        diffuseColor: Qt.rgba(m.color.r, m.color.g, m.color.b, 1.0)
        opacity: m.color.a
        specularAmount: 0.15
        lighting: m.lit ? DefaultMaterial.FragmentLighting : DefaultMaterial.NoLighting
    }
})";

const char* kNodeQml = "import QtQuick3D\nNode {}\n";

// Colours of the floor marks: desired ZMP, balanced ZMP, unbalanced ZMP, CM projection.
const QColor kMarkerColors[] = {QColor(0x2c, 0xa0, 0x2c), QColor(0x1f, 0x77, 0xb4),
                                QColor(0xd6, 0x27, 0x28), QColor(0x20, 0x20, 0x20)};
constexpr double kMarkerRadius[] = {0.03, 0.022, 0.022, 0.015}; // [m]
const QColor kSupportColor(0x2c, 0x7a, 0x2c);
const QColor kDefaultColor(0xb0, 0xb0, 0xb0);
// The ghost's translucent colours: the chart's red for the unbalanced motion (planned or
// simulated), its blue for the simulated balanced one.
QColor ghostColor(RobotView::Ghost ghost)
{
    return ghost == RobotView::Ghost::SimulatedBalanced ? QColor(0x1f, 0x77, 0xb4, 90)
                                                        : QColor(0xd6, 0x27, 0x28, 90);
}

}  // namespace

RobotView::RobotView(QWidget* parent) : QWidget(parent)
{
    initView3dResources();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    // The view's options in two rows: what to show and the ghost; trails, following the root,
    // the camera.
    auto* choices = new QHBoxLayout;
    choices->setContentsMargins(2, 0, 2, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(2, 0, 2, 0);
    showBox_ = new QComboBox(this);
    showBox_->setObjectName(QStringLiteral("viewShow"));
    showBox_->addItems({tr("Balanced"), tr("Unbalanced"), tr("Both (with the ghost)")});
    showBox_->setToolTip(tr("Which motion the view plays"));
    choices->addWidget(showBox_, 1);
    ghostBox_ = new QComboBox(this);
    ghostBox_->setObjectName(QStringLiteral("viewGhost"));
    ghostBox_->addItems({tr("Ghost: unbalanced"), tr("Ghost: simulated balanced"),
                         tr("Ghost: simulated unbalanced")});
    ghostBox_->setToolTip(tr("The translucent robot beside the balanced one: the unbalanced motion, "
                             "or a motion as the physics check simulated it"));
    choices->addWidget(ghostBox_, 1);
    trailsBox_ = new QCheckBox(tr("Trails"), this);
    trailsBox_->setObjectName(QStringLiteral("viewTrails"));
    bar->addWidget(trailsBox_);
    followBox_ = new QCheckBox(tr("Follow"), this);
    followBox_->setObjectName(QStringLiteral("viewFollow"));
    followBox_->setToolTip(tr("Keep the robot's root link in the middle of the view"));
    bar->addWidget(followBox_);
    bar->addStretch(1);
    auto addButton = [this, bar](const QString& text, const QString& tip, auto slot) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setToolTip(tip);
        bar->addWidget(b);
        connect(b, &QToolButton::clicked, this, slot);
    };
    addButton(tr("Front"), tr("Look at the robot's front"), [this] { setCameraPreset(CameraPreset::Front); });
    addButton(tr("Side"), tr("Look at the robot's left side"), [this] { setCameraPreset(CameraPreset::Side); });
    addButton(tr("Top"), tr("Look down at the floor"), [this] { setCameraPreset(CameraPreset::Top); });
    addButton(tr("Iso"), tr("Look at the robot from the front left and above"), [this] { setCameraPreset(CameraPreset::Iso); });
    addButton(tr("Reset"), tr("Aim the camera at the robot again"), [this] { resetCamera(); });
    layout->addLayout(choices);
    layout->addLayout(bar);
    connect(showBox_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int i) { setShowMode(static_cast<Show>(i)); });
    // Choosing a ghost shows it.
    connect(ghostBox_, qOverload<int>(&QComboBox::activated), this, [this](int i) {
        setGhost(static_cast<Ghost>(i));
        setShowMode(Show::Both);
    });
    updateGhostChoices();
    connect(trailsBox_, &QCheckBox::toggled, this, &RobotView::setTrailsVisible);
    connect(followBox_, &QCheckBox::toggled, this, &RobotView::setFollowRoot); // the user's choice

    quick_ = new QQuickWidget(this);
    quick_->setObjectName(QStringLiteral("robotView3d"));
    quick_->setResizeMode(QQuickWidget::SizeRootObjectToView);
    quick_->setFocusPolicy(Qt::StrongFocus);
    quick_->setMinimumSize(320, 240);
    quick_->setSource(QUrl(QStringLiteral("qrc:/view3d/Scene.qml")));
    layout->addWidget(quick_, 1);
    sceneItem_ = quick_->rootObject();
    if (!sceneItem_) return; // the QML modules are missing: the view stays empty
    // The scene belongs to the widget: when the widget moves to another window (put into a
    // layout after it was made), the widget makes a new offscreen window and deletes the old
    // one, which would otherwise take the scene with it.
    sceneItem_->setParent(quick_);
    worldNode_ = sceneItem_->findChild<QQuick3DObject*>(QStringLiteral("world"));
    robotNode_ = sceneItem_->findChild<QQuick3DObject*>(QStringLiteral("robot"));
    ghostNode_ = sceneItem_->findChild<QQuick3DObject*>(QStringLiteral("ghost"));
    overlayNode_ = sceneItem_->findChild<QQuick3DObject*>(QStringLiteral("overlays"));

    modelComponent_ = new QQmlComponent(quick_->engine(), this);
    modelComponent_->setData(kModelQml, QUrl());
    nodeComponent_ = new QQmlComponent(quick_->engine(), this);
    nodeComponent_->setData(kNodeQml, QUrl());
    if (robotNode_) {
        const QMetaObject* mo = robotNode_->metaObject();
        positionProperty_ = mo->property(mo->indexOfProperty("position"));
        rotationProperty_ = mo->property(mo->indexOfProperty("rotation"));
        scaleProperty_ = mo->property(mo->indexOfProperty("scale"));
        visibleProperty_ = mo->property(mo->indexOfProperty("visible"));
        buildOverlays();
    }
}

RobotView::~RobotView() = default;

QQuick3DObject* RobotView::newNode(QQuick3DObject* parent)
{
    auto* node = qobject_cast<QQuick3DObject*>(nodeComponent_->create());
    if (!node) return nullptr;
    node->setParent(parent);
    node->setParentItem(parent);
    return node;
}

QQuick3DObject* RobotView::newModel(QQuick3DObject* parent, const QString& source,
                                    QQuick3DGeometry* geometry, const QColor& color, bool lit)
{
    QVariantMap initial{{QStringLiteral("color"), color}, {QStringLiteral("lit"), lit}};
    if (!source.isEmpty()) initial.insert(QStringLiteral("source"), QUrl(source));
    auto* model = qobject_cast<QQuick3DObject*>(modelComponent_->createWithInitialProperties(initial));
    if (!model) return nullptr;
    if (geometry) model->setProperty("geometry", QVariant::fromValue(geometry));
    model->setParent(parent);
    model->setParentItem(parent);
    return model;
}

void RobotView::place(QQuick3DObject* node, const QVector3D& position, const QQuaternion& rotation,
                      const QVector3D& scale) const
{
    if (!node) return;
    positionProperty_.write(node, QVariant::fromValue(position));
    rotationProperty_.write(node, QVariant::fromValue(rotation));
    scaleProperty_.write(node, QVariant::fromValue(scale));
}

void RobotView::place(QQuick3DObject* node, const Affine3& pose) const
{
    if (!node) return;
    positionProperty_.write(node, QVariant::fromValue(toQt(Vector3(pose.translation()))));
    rotationProperty_.write(node, QVariant::fromValue(toQt(Matrix3(pose.linear()))));
}

void RobotView::setNodeVisible(QQuick3DObject* node, bool visible) const
{
    if (node) visibleProperty_.write(node, visible);
}

// Adds one shape under its link's node.
void RobotView::addShape(Instance& instance, const VisualShape& shape)
{
    QQuick3DObject* linkNode = instance.links[shape.linkIndex];
    // The ghost in one translucent colour, that of the motion it plays (ghostColor).
    const QColor color = &instance == &ghost_ ? ghostColor(ghostChoice_)
                         : shape.hasColor     ? toColor(shape.rgba)
                                              : kDefaultColor;
    const QVector3D position = toQt(Vector3(shape.origin.translation()));
    const QQuaternion rotation = toQt(Matrix3(shape.origin.linear()));
    QQuick3DObject* model = nullptr;
    const QVector3D size = toQt(shape.size);
    switch (shape.type) {
    case ShapeType::Box:
        model = newModel(linkNode, QStringLiteral("#Cube"), nullptr, color);
        place(model, position, rotation, size / kPrimitiveSize);
        break;
    case ShapeType::Cylinder:
        model = newModel(linkNode, QStringLiteral("#Cylinder"), nullptr, color);
        place(model, position, rotation * cylinderToZ(),
              QVector3D(size.x() / kPrimitiveRadius, size.z() / kPrimitiveSize,
                        size.x() / kPrimitiveRadius));
        break;
    case ShapeType::Sphere:
        model = newModel(linkNode, QStringLiteral("#Sphere"), nullptr, color);
        place(model, position, rotation, QVector3D(1, 1, 1) * (size.x() / kPrimitiveRadius));
        break;
    case ShapeType::Ellipsoid: // the sphere stretched to the semi-axes
        model = newModel(linkNode, QStringLiteral("#Sphere"), nullptr, color);
        place(model, position, rotation, size / kPrimitiveRadius);
        break;
    case ShapeType::Capsule: // a cylinder, and a sphere at each end of its axis
        model = newModel(linkNode, QStringLiteral("#Cylinder"), nullptr, color);
        place(model, position, rotation * cylinderToZ(),
              QVector3D(size.x() / kPrimitiveRadius, size.z() / kPrimitiveSize, size.x() / kPrimitiveRadius));
        for (const float end : {-0.5f, 0.5f}) {
            QQuick3DObject* cap = newModel(linkNode, QStringLiteral("#Sphere"), nullptr, color);
            place(cap, position + rotation.rotatedVector(QVector3D(0, 0, end * size.z())), rotation,
                  QVector3D(1, 1, 1) * (size.x() / kPrimitiveRadius));
            if (&instance == &ghost_) ghostModels_.push_back(cap);
        }
        break;
    case ShapeType::Mesh: {
        std::shared_ptr<const MeshData> mesh = loadMesh(shape.meshPath);
        if (!mesh) return;
        QQuick3DGeometry*& geometry = geometries_[mesh.get()];
        if (!geometry) {
            geometry = new MeshGeometry(mesh, worldNode_);
            meshes_.push_back(mesh);
        }
        model = newModel(linkNode, QString(), geometry, color);
        place(model, position, rotation, toQt(shape.meshScale));
        break;
    }
    }
    if (model && &instance == &ghost_) ghostModels_.push_back(model);
}

void RobotView::buildInstance(Instance& instance, QQuick3DObject* root)
{
    instance.root = root;
    instance.links.assign(body_->numLinks(), nullptr);
    for (int k = 0; k < body_->numLinks(); ++k) instance.links[k] = newNode(root);
    // Each link drawn by the view's one rule (view/RobotScene.h), as the report draws it.
    for (const view::SceneLink& link : scene_.links) {
        for (const VisualShape& shape : link.shapes) addShape(instance, shape);
    }
}

void RobotView::clearScene()
{
    for (Instance* instance : {&robot_, &ghost_}) {
        for (QQuick3DObject* link : instance->links) delete link;
        instance->links.clear();
    }
    ghostModels_.clear(); // they were the links' children
    for (auto& entry : geometries_) delete entry.second;
    geometries_.clear();
    meshes_.clear();
    missingMeshes_.clear();
    scene_ = view::RobotScene();
    numMeshTriangles_ = 0;
    numMeshVertices_ = 0;
    numShapes_ = 0;
}

void RobotView::setRobot(const BodyPtr& body, const VisualGeometry& visuals)
{
    clearScene();
    body_ = body;
    visuals_ = visuals;
    balanced_.reset();
    unbalanced_.reset();
    simulatedBalanced_.reset();
    simulatedUnbalanced_.reset();
    updateGhostChoices();
    overlays_ = GroundOverlays();
    cmBalanced_.clear();
    cmUnbalanced_.clear();
    frame_ = -1;
    time_ = 0.0;
    if (!body_ || !robotNode_) return;

    // What cannot be drawn, said once per mesh.
    for (const std::string& uri : visuals_.missingMeshes) {
        missingMeshes_.append(QStringLiteral("%1: %2").arg(QString::fromStdString(uri),
                                                           QString::fromStdString(visuals_.meshProblem(uri))));
    }
    for (const VisualShape& s : visuals_.shapes) {
        if (s.type != ShapeType::Mesh || s.meshPath.empty()) continue;
        std::string error;
        if (std::shared_ptr<const MeshData> mesh = loadMesh(s.meshPath, &error)) {
            numMeshTriangles_ += mesh->numTriangles;
            numMeshVertices_ += mesh->numVertices;
        } else {
            const QString line = QString::fromStdString(error);
            if (!missingMeshes_.contains(line)) missingMeshes_.append(line);
        }
    }
    // A mesh is drawn when its file was found and the view could read it.
    scene_ = view::robotScene(*body_, visuals_, [](const VisualShape& s) { return !s.meshPath.empty() && loadMesh(s.meshPath); });
    numShapes_ = 0;
    for (const view::SceneLink& link : scene_.links) numShapes_ += static_cast<int>(link.shapes.size());
    for (Instance* instance : {&robot_, &ghost_}) buildInstance(*instance, instance == &robot_ ? robotNode_ : ghostNode_);

    // The model at its zero pose, standing where its root is put.
    body_->calcForwardKinematics();
    for (int k = 0; k < body_->numLinks(); ++k) {
        const Link* link = body_->link(k);
        Affine3 T = Affine3::Identity();
        T.linear() = link->attitude;
        T.translation() = link->position;
        place(robot_.links[k], T);
        place(ghost_.links[k], T);
    }
    setNodeVisible(ghostNode_, false);
    updateFollowedNode();
    resetCamera();
    cameraFitted_ = false;
}

bool RobotView::loadRobot(const std::string& path, const std::vector<std::string>& meshDirs,
                          std::string* error)
{
    UrdfModel model;
    if (!loadRobotModel(path, model, error)) return false;
    VisualGeometry visuals;
    if (!loadRobotVisualGeometry(path, *model.body, visuals, meshDirs, error)) return false;
    setRobot(model.body, visuals);
    return true;
}

void RobotView::buildOverlays()
{
    for (int m = 0; m < kNumMarkers; ++m) {
        markers_[m] = newModel(overlayNode_, QStringLiteral("#Cylinder"), nullptr,
                               kMarkerColors[m], false);
        setNodeVisible(markers_[m], false);
        QColor faint = kMarkerColors[m];
        faint.setAlphaF(0.6f);
        for (int d = 0; d < kTrailDots; ++d) {
            trailDots_[m][d] = newModel(overlayNode_, QStringLiteral("#Sphere"), nullptr, faint, false);
            setNodeVisible(trailDots_[m][d], false);
        }
    }
    for (int e = 0; e < kMaxEdges; ++e) {
        edges_[e] = newModel(overlayNode_, QStringLiteral("#Cube"), nullptr, kSupportColor, false);
        setNodeVisible(edges_[e], false);
    }
}

void RobotView::setMotions(ConstBodyMotionPtr balanced, ConstBodyMotionPtr unbalanced,
                           GroundOverlays overlays)
{
    balanced_ = std::move(balanced);
    unbalanced_ = std::move(unbalanced);
    // A simulation belongs to the motions it was made of.
    simulatedBalanced_.reset();
    simulatedUnbalanced_.reset();
    updateGhostChoices();
    overlays_ = std::move(overlays);
    // The CM of every frame, for its mark and trail: one pass here, none per frame.
    const std::pair<const BodyMotion*, std::vector<Vector3>*> cms[] = {
        {balanced_.get(), &cmBalanced_}, {unbalanced_.get(), &cmUnbalanced_}};
    for (const auto& [motion, cm] : cms) {
        cm->clear();
        if (!motion || !body_ || motion->numLinks() < 1) continue;
        cm->reserve(motion->numFrames());
        for (int f = 0; f < motion->numFrames(); ++f) {
            poseBody(*body_, *motion, f);
            cm->push_back(body_->calcCM());
        }
    }
    // A motion that travels is followed, unless the user chose: a walk stays in the picture.
    if (!followChosen_) {
        const BodyMotion* shown = balanced_ ? balanced_.get() : unbalanced_.get();
        double travel = 0.0;
        if (shown && shown->numLinks() > 0 && shown->numFrames() > 0) {
            const Vector3 start = shown->linkPositionSeq().at(0, 0).translation();
            for (int f = 1; f < shown->numFrames(); ++f) {
                const Vector3 d = shown->linkPositionSeq().at(f, 0).translation() - start;
                travel = std::max(travel, std::hypot(d.x(), d.y()));
            }
        }
        applyFollow(travel > kTravelToFollow);
    }
    frame_ = -1;
    setTime(time_);
    // The first motions of a robot: aim the camera at it as it stands in them.
    if (!cameraFitted_) {
        resetCamera();
        cameraFitted_ = balanced_ || unbalanced_;
    }
}

void RobotView::setSimulatedMotions(ConstBodyMotionPtr balanced, ConstBodyMotionPtr unbalanced)
{
    simulatedBalanced_ = std::move(balanced);
    simulatedUnbalanced_ = std::move(unbalanced);
    updateGhostChoices();
    if (frame_ >= 0) showFrame(frame_);
}

const BodyMotion* RobotView::ghostMotion(Ghost ghost) const
{
    switch (ghost) {
    case Ghost::Unbalanced: return unbalanced_.get();
    case Ghost::SimulatedBalanced: return simulatedBalanced_.get();
    case Ghost::SimulatedUnbalanced: return simulatedUnbalanced_.get();
    }
    return nullptr;
}

void RobotView::setGhost(Ghost ghost)
{
    const bool recolour = ghostColor(ghost) != ghostColor(ghostChoice_);
    ghostChoice_ = ghost;
    if (ghostBox_->currentIndex() != static_cast<int>(ghost)) ghostBox_->setCurrentIndex(static_cast<int>(ghost));
    if (recolour) {
        const QVariant color = QVariant::fromValue(ghostColor(ghost));
        for (QQuick3DObject* model : ghostModels_) model->setProperty("color", color);
    }
    if (frame_ >= 0) showFrame(frame_);
}

void RobotView::updateGhostChoices()
{
    // The simulated ghosts can be chosen once there is a simulation to play.
    auto* model = qobject_cast<QStandardItemModel*>(ghostBox_->model());
    for (int i = 0; model && i < model->rowCount(); ++i) {
        if (QStandardItem* item = model->item(i)) {
            item->setEnabled(i == static_cast<int>(Ghost::Unbalanced) || ghostMotion(static_cast<Ghost>(i)));
        }
    }
}

double RobotView::frameRate() const
{
    if (balanced_ && balanced_->frameRate() > 0.0) return balanced_->frameRate();
    if (unbalanced_ && unbalanced_->frameRate() > 0.0) return unbalanced_->frameRate();
    return 100.0;
}

double RobotView::duration() const
{
    int frames = 0;
    if (balanced_) frames = std::max(frames, balanced_->numFrames());
    if (unbalanced_) frames = std::max(frames, unbalanced_->numFrames());
    return frames > 1 ? (frames - 1) / frameRate() : 0.0;
}

void RobotView::setTime(double seconds)
{
    time_ = std::clamp(std::isfinite(seconds) ? seconds : 0.0, 0.0, duration());
    if (!balanced_ && !unbalanced_) return;
    const int f = static_cast<int>(std::lround(time_ * frameRate()));
    if (f != frame_) showFrame(f);
}

void RobotView::poseInstance(Instance& instance, const BodyMotion& motion, int frame)
{
    if (motion.numFrames() == 0 || motion.numLinks() < 1 || instance.links.empty()) return;
    poseBody(*body_, motion, std::min(frame, motion.numFrames() - 1));
    for (int k = 0; k < body_->numLinks(); ++k) {
        const Link* link = body_->link(k);
        positionProperty_.write(instance.links[k], QVariant::fromValue(toQt(link->position)));
        rotationProperty_.write(instance.links[k], QVariant::fromValue(toQt(link->attitude)));
    }
}

void RobotView::placeMarker(QQuick3DObject* marker, const std::vector<Vector3>& seq, int index,
                            double radius, double height)
{
    const bool shown = index >= 0 && index < static_cast<int>(seq.size());
    setNodeVisible(marker, shown);
    if (!shown) return;
    // A flat disc on the point; the built-in cylinder's axis turned onto z.
    const float r = static_cast<float>(radius / kPrimitiveRadius);
    place(marker, toQt(Vector3(seq[index] + Vector3(0, 0, height))), cylinderToZ(),
          QVector3D(r, static_cast<float>(0.004 / kPrimitiveSize), r));
}

void RobotView::placeSupport(int index)
{
    int n = 0;
    if (index >= 0 && index < overlays_.numSupportFrames()) {
        const int b = overlays_.supportBegin[index], e = overlays_.supportBegin[index + 1];
        n = supportHull(overlays_.supportCorners.data() + b, e - b, hullScratch_);
    }
    for (int i = 0; i < kMaxEdges; ++i) {
        const bool shown = n >= 2 && i < n;
        setNodeVisible(edges_[i], shown);
        if (!shown) continue;
        const Vector3& a = hullScratch_[i];
        const Vector3& b = hullScratch_[(i + 1) % n];
        const Vector3 d = b - a;
        const double length = std::hypot(d.x(), d.y());
        const float yaw = static_cast<float>(std::atan2(d.y(), d.x()) * 180.0 / M_PI);
        place(edges_[i], toQt(Vector3(0.5 * (a + b) + Vector3(0, 0, 0.002))),
              QQuaternion::fromAxisAndAngle(0.0f, 0.0f, 1.0f, yaw),
              QVector3D(static_cast<float>((length + 0.008) / kPrimitiveSize),
                        0.008f / kPrimitiveSize, 0.003f / kPrimitiveSize));
    }
}

void RobotView::showFrame(int frame)
{
    frame_ = frame;
    const bool showUnbalancedAlone = show_ == Show::Unbalanced || !balanced_;
    const BodyMotion* primary = showUnbalancedAlone ? unbalanced_.get() : balanced_.get();
    const BodyMotion* ghost = show_ == Show::Both && balanced_ ? ghostMotion(ghostChoice_) : nullptr;
    if (primary) poseInstance(robot_, *primary, frame);
    setNodeVisible(robotNode_, primary != nullptr);
    if (ghost) poseInstance(ghost_, *ghost, frame);
    setNodeVisible(ghostNode_, ghost != nullptr);

    const bool unbalancedShown = showUnbalancedAlone || (ghost && ghost == unbalanced_.get());
    const int i = frame - overlays_.firstFrame;
    const std::vector<Vector3>& cm = primary == unbalanced_.get() ? cmUnbalanced_ : cmBalanced_;
    // The CM's mark lies on the floor: at the desired ZMP's height where there is one.
    static const std::vector<Vector3> none;
    const std::vector<Vector3>* seqs[kNumMarkers] = {
        &overlays_.desiredZmp, showUnbalancedAlone ? &none : &overlays_.balancedZmp,
        unbalancedShown ? &overlays_.unbalancedZmp : &none, &cm};
    const double floorZ = i >= 0 && i < static_cast<int>(overlays_.desiredZmp.size())
                              ? overlays_.desiredZmp[i].z() : 0.0;
    for (int m = 0; m < kNumMarkers; ++m) {
        const int index = m == 3 ? frame : i;
        const double lift = 0.001 * (m + 1); // stacked so that coinciding marks stay visible
        placeMarker(markers_[m], *seqs[m], index, kMarkerRadius[m], lift);
        if (m == 3 && markers_[m] && index >= 0 && index < static_cast<int>(cm.size())) {
            // The projection: the CM's x, y on the floor.
            positionProperty_.write(markers_[m], QVariant::fromValue(QVector3D(
                static_cast<float>(cm[index].x()), static_cast<float>(cm[index].y()),
                static_cast<float>(floorZ + lift))));
        }
        for (int d = 0; d < kTrailDots; ++d) {
            const int back = index - (d + 1) * kTrailStride;
            const bool shown = trails_ && back >= 0 && back < static_cast<int>(seqs[m]->size());
            setNodeVisible(trailDots_[m][d], shown);
            if (!shown) continue;
            const Vector3& p = (*seqs[m])[back];
            const float r = static_cast<float>(0.008 / kPrimitiveRadius);
            place(trailDots_[m][d],
                  QVector3D(static_cast<float>(p.x()), static_cast<float>(p.y()),
                            static_cast<float>((m == 3 ? floorZ : p.z()) + 0.004)),
                  QQuaternion(), QVector3D(r, r, r));
        }
    }
    placeSupport(i);
}

void RobotView::setShowMode(Show show)
{
    show_ = show;
    if (showBox_->currentIndex() != static_cast<int>(show)) showBox_->setCurrentIndex(static_cast<int>(show));
    if (frame_ >= 0) showFrame(frame_);
}

void RobotView::setTrailsVisible(bool on)
{
    trails_ = on;
    trailsBox_->setChecked(on);
    if (frame_ >= 0) showFrame(frame_);
}

void RobotView::updateFollowedNode()
{
    if (!sceneItem_) return;
    QObject* node = followRoot_ && !robot_.links.empty() ? robot_.links[0] : nullptr;
    sceneItem_->setProperty("followedNode", QVariant::fromValue(node));
    sceneItem_->setProperty("followRoot", followRoot_);
}

void RobotView::setFollowRoot(bool on)
{
    followChosen_ = true;
    applyFollow(on);
}

void RobotView::applyFollow(bool on)
{
    followRoot_ = on;
    const QSignalBlocker quiet(followBox_); // a choice of the view, not the user's
    followBox_->setChecked(on);
    updateFollowedNode();
}

QVector3D RobotView::toScene(const Vector3& world) const
{
    QVector3D scene = toQt(world);
    if (worldNode_) {
        QMetaObject::invokeMethod(worldNode_, "mapPositionToScene", Q_RETURN_ARG(QVector3D, scene),
                                  Q_ARG(QVector3D, toQt(world)));
    }
    return scene;
}

void RobotView::resetCamera()
{
    if (!sceneItem_) return;
    // Aim at the middle of the robot as it stands now, from a distance that shows all of it.
    double zMin = 0.0, zMax = 1.0;
    Vector3 root = Vector3::Zero();
    if (body_) {
        root = body_->rootLink()->position;
        zMin = zMax = root.z();
        for (int k = 0; k < body_->numLinks(); ++k) {
            zMin = std::min(zMin, body_->link(k)->position.z());
            zMax = std::max(zMax, body_->link(k)->position.z());
        }
        zMin = std::min(zMin, 0.0);
        zMax += 0.2; // a head above the top link origin
    }
    const double height = std::max(0.3, zMax - zMin);
    sceneItem_->setProperty("target", toScene(Vector3(root.x(), root.y(), zMin + 0.5 * height)));
    sceneItem_->setProperty("panOffset", QVector3D());
    sceneItem_->setProperty("distance", 1.9 * height);
    sceneItem_->setProperty("yaw", 60.0);
    sceneItem_->setProperty("pitch", -12.0);
}

void RobotView::setCameraPreset(CameraPreset preset)
{
    if (!sceneItem_) return;
    // Renderer angles: yaw 90 looks along −x of the world (at the robot's front), 180 along
    // +y (at its left side); pitch −90 looks down.
    switch (preset) {
    case CameraPreset::Front:
        sceneItem_->setProperty("yaw", 90.0);
        sceneItem_->setProperty("pitch", -5.0);
        break;
    case CameraPreset::Side:
        sceneItem_->setProperty("yaw", 180.0);
        sceneItem_->setProperty("pitch", -5.0);
        break;
    case CameraPreset::Top:
        sceneItem_->setProperty("yaw", 90.0);
        sceneItem_->setProperty("pitch", -89.9);
        break;
    case CameraPreset::Iso: // from the front left and above
        sceneItem_->setProperty("yaw", 135.0);
        sceneItem_->setProperty("pitch", -30.0);
        break;
    }
}

void RobotView::applyPictureSettings(const view::ViewSettings& settings)
{
    if (settings.followGiven) setFollowRoot(settings.follow);
    switch (settings.ghost) {
    case view::ViewGhost::None: break;
    case view::ViewGhost::Unbalanced:
        setGhost(Ghost::Unbalanced);
        setShowMode(Show::Both);
        break;
    case view::ViewGhost::Simulated:
        setGhost(Ghost::SimulatedBalanced);
        setShowMode(Show::Both);
        break;
    }
    if (settings.cameraGiven) {
        switch (settings.camera) {
        case view::ViewCamera::Front: setCameraPreset(CameraPreset::Front); break;
        case view::ViewCamera::Side: setCameraPreset(CameraPreset::Side); break;
        case view::ViewCamera::Top: setCameraPreset(CameraPreset::Top); break;
        case view::ViewCamera::Iso: setCameraPreset(CameraPreset::Iso); break;
        }
    }
}

QImage RobotView::grabView()
{
    if (!sceneItem_) return QImage();
    return quick_->grabFramebuffer();
}

QImage RobotView::grabView(const QSize& size)
{
    if (!sceneItem_ || size.isEmpty()) return QImage();
    const QSize minimum = quick_->minimumSize(), maximum = quick_->maximumSize();
    quick_->setFixedSize(size);
    if (QWidget* top = window()) top->adjustSize();
    QCoreApplication::processEvents();
    QImage image = quick_->grabFramebuffer();
    quick_->setMinimumSize(minimum);
    quick_->setMaximumSize(maximum);
    // Drawn at the device's pixel ratio: the picture at the size asked for in pixels.
    if (!image.isNull() && image.size() != size) image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

QPointF RobotView::viewPosition(const Vector3& p) const
{
    QVariant result;
    if (!sceneItem_) return QPointF();
    QMetaObject::invokeMethod(sceneItem_, "worldToView", Q_RETURN_ARG(QVariant, result),
                              Q_ARG(QVariant, p.x()), Q_ARG(QVariant, p.y()), Q_ARG(QVariant, p.z()));
    const QVector3D v = result.value<QVector3D>();
    const qreal dpr = quick_->devicePixelRatioF();
    return QPointF(v.x() * dpr, v.y() * dpr);
}

}  // namespace vlm::view3d
