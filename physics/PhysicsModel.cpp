#include "physics/PhysicsModelImpl.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>
#include "host/FileText.h"
#include "host/io/MeshFile.h"
#include "host/io/RobotModel.h"

namespace vlm::physics {

namespace {

// Leaf bodies welded to their parent move as part of it: lumped into the parent (joined mass,
// CM and moment of inertia about that CM), they leave the engine's copy for inverse dynamics,
// which then has the same dynamics with fewer bodies to recurse over. Chains of welded leaves
// are lumped from the tip.
void lumpWeldedLeaves(dart::dynamics::Skeleton& skel)
{
    // Rotational inertia [kg·m²] of a point mass m at c about the origin: m·[c]ₓᵀ[c]ₓ.
    auto pointMoment = [](double mass, const Eigen::Vector3d& c) -> Eigen::Matrix3d {
        return mass * (c.squaredNorm() * Eigen::Matrix3d::Identity() - c * c.transpose());
    };
    for (bool lumped = true; lumped;) {
        lumped = false;
        // Body nodes are indexed parents first: a removal from the back leaves the indices
        // still to visit in place.
        for (std::size_t b = skel.getNumBodyNodes(); b-- > 1;) {
            dart::dynamics::BodyNode* leaf = skel.getBodyNode(b);
            dart::dynamics::BodyNode* parent = leaf->getParentBodyNode();
            if (!parent || leaf->getNumChildBodyNodes() != 0 ||
                !dynamic_cast<const dart::dynamics::WeldJoint*>(leaf->getParentJoint())) {
                continue;
            }
            const Eigen::Isometry3d& T = leaf->getParentJoint()->getRelativeTransform(); // leaf in the parent's frame
            const dart::dynamics::Inertia& ip = parent->getInertia();
            const dart::dynamics::Inertia& il = leaf->getInertia();
            const double mp = ip.getMass(), ml = il.getMass(), mass = mp + ml;
            const Eigen::Vector3d cp = ip.getLocalCOM(), cl = T * il.getLocalCOM();
            const Eigen::Vector3d c = mass > 0.0 ? Eigen::Vector3d((mp * cp + ml * cl) / mass) : cp;
            // Both moments about the parent's origin, summed, then about the joined CM.
            const Eigen::Matrix3d moment = ip.getMoment() + pointMoment(mp, cp) +
                                           T.linear() * il.getMoment() * T.linear().transpose() +
                                           pointMoment(ml, cl) - pointMoment(mass, c);
            parent->setInertia(dart::dynamics::Inertia(mass, c, moment));
            leaf->remove();
            lumped = true;
        }
    }
}

using dart::dynamics::BodyNode;
using dart::dynamics::BoxShape;
using dart::dynamics::SphereShape;

std::string number(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

bool finite(const Vector3& v) { return v.allFinite(); }

// What the engine cannot take, said before it is handed the robot (see kMaxMassRatio): empty
// when it can. The moving parts are the host's mass carriers (a link and the links welded to
// it move as one rigid body).
std::string checkEngineLimits(const Body& body)
{
    for (int l = 0; l < body.numLinks(); ++l) {
        const Link& k = *body.link(l);
        if (!std::isfinite(k.mass) || !finite(k.localCm) || !k.inertia.allFinite() || !finite(k.offsetTranslation) ||
            !k.offsetRotation.allFinite() || !finite(k.jointAxis)) {
            return "link \"" + k.name + "\" has a value that is not finite";
        }
    }
    const Body::MassCarrier* heaviest = nullptr;
    const Body::MassCarrier* lightest = nullptr;
    for (const Body::MassCarrier& c : body.massCarriers()) {
        if (!(c.mass > 0.0)) continue;
        if (!heaviest || c.mass > heaviest->mass) heaviest = &c;
        if (!lightest || c.mass < lightest->mass) lightest = &c;
    }
    if (heaviest && lightest && heaviest->mass > kMaxMassRatio * lightest->mass) {
        return "link \"" + heaviest->link->name + "\" (with what is welded to it) weighs " + number(heaviest->mass) +
               " kg, more than " + number(kMaxMassRatio) + " times link \"" + lightest->link->name + "\" (" +
               number(lightest->mass) + " kg), which the physics engine cannot simulate: check the masses";
    }
    return std::string();
}

// The engine's body of each host link, joints with the host's axes and offsets, mass
// properties as given (a link without any gets 1e-13 kg and a moment of 1e-12 kg·m², which
// only keep the engine from a singular body and from warning of it). linkNodes: per link, its body node's index.
dart::dynamics::SkeletonPtr buildSkeleton(const Body& body, std::vector<std::size_t>& linkNodes)
{
    using namespace dart::dynamics;
    SkeletonPtr skel = Skeleton::create("robot");
    std::vector<BodyNode*> nodes(static_cast<std::size_t>(body.numLinks()), nullptr);
    for (int l = 0; l < body.numLinks(); ++l) {
        const Link& link = *body.link(l);
        Eigen::Isometry3d offset = Eigen::Isometry3d::Identity();
        offset.linear() = link.offsetRotation;
        offset.translation() = link.offsetTranslation;
        BodyNode* parent = link.parent ? nodes[static_cast<std::size_t>(link.parent->index)] : nullptr;
        Joint* joint = nullptr;
        BodyNode* node = nullptr;
        if (!parent) {
            std::tie(joint, node) = skel->createJointAndBodyNodePair<FreeJoint>();
        } else if (link.jointType == JointType::Revolute) {
            auto pair = skel->createJointAndBodyNodePair<RevoluteJoint>(parent);
            pair.first->setAxis(link.jointAxis);
            std::tie(joint, node) = pair;
        } else if (link.jointType == JointType::Prismatic) {
            auto pair = skel->createJointAndBodyNodePair<PrismaticJoint>(parent);
            pair.first->setAxis(link.jointAxis);
            std::tie(joint, node) = pair;
        } else {
            std::tie(joint, node) = skel->createJointAndBodyNodePair<WeldJoint>(parent);
        }
        if (parent) joint->setTransformFromParentBodyNode(offset);
        joint->setName(link.jointName.empty() ? "joint " + std::to_string(l) : link.jointName);
        node->setName(link.name.empty() ? "link " + std::to_string(l) : link.name);
        const Matrix3 moment = link.inertia.isZero(0.0) ? Matrix3(1e-12 * Matrix3::Identity()) : link.inertia;
        node->setInertia(Inertia(link.mass > 0.0 ? link.mass : 1e-13, link.localCm, moment));
        nodes[static_cast<std::size_t>(l)] = node;
    }
    linkNodes.resize(nodes.size());
    for (std::size_t l = 0; l < nodes.size(); ++l) linkNodes[l] = nodes[l]->getIndexInSkeleton();
    return skel;
}

void addContactShape(BodyNode& node, const dart::dynamics::ShapePtr& shape, const Eigen::Isometry3d& where)
{
    auto* shapeNode = node.createShapeNodeWith<dart::dynamics::CollisionAspect, dart::dynamics::DynamicsAspect>(shape);
    shapeNode->setRelativeTransform(where);
}

// The contact geometry of the robot in `skel`: soles as spheres at their corners, the other
// links' collision shapes as boxes and spheres (see PhysicsModel::load). The lines of what was
// left out and converted go to `leftOut` and `notes`.
void addContactGeometry(dart::dynamics::Skeleton& skel, const std::vector<std::size_t>& linkNodes,
                        const PhysicsRobot& robot, std::vector<char>& hasContact, std::vector<std::string>& leftOut,
                        std::vector<std::string>& notes)
{
    const Body& body = *robot.body;
    hasContact.assign(static_cast<std::size_t>(body.numLinks()), 0);
    std::vector<char> soled(static_cast<std::size_t>(body.numLinks()), 0);
    const auto sphere = std::make_shared<SphereShape>(kSoleSphereRadius);
    for (const Sole& sole : robot.soles) {
        if (!sole.hasSize() || soled[static_cast<std::size_t>(sole.linkIndex)]) continue;
        soled[static_cast<std::size_t>(sole.linkIndex)] = 1;
        BodyNode& node = *skel.getBodyNode(linkNodes[static_cast<std::size_t>(sole.linkIndex)]);
        for (const Vector3& corner : sole.corners()) {
            Eigen::Isometry3d at = Eigen::Isometry3d::Identity();
            at.translation() = corner + Vector3(0.0, 0.0, kSoleSphereRadius);
            addContactShape(node, sphere, at);
        }
        hasContact[static_cast<std::size_t>(sole.linkIndex)] = 1;
    }
    int cylinders = 0, rounded = 0, meshes = 0; // rounded: capsules and ellipsoids
    std::map<std::string, std::pair<Vector3, Vector3>> meshBounds; // path → the mesh's box, its own coordinates
    for (const VisualShape& shape : robot.collisions) {
        if (shape.linkIndex < 0 || shape.linkIndex >= body.numLinks() || soled[static_cast<std::size_t>(shape.linkIndex)]) {
            continue;
        }
        BodyNode& node = *skel.getBodyNode(linkNodes[static_cast<std::size_t>(shape.linkIndex)]);
        Eigen::Isometry3d at = Eigen::Isometry3d::Identity();
        at.linear() = shape.origin.linear();
        at.translation() = shape.origin.translation();
        // The smallest edge a box is given [m]: a flat mesh still has a face to stand on.
        constexpr double kMinEdge = 1e-3;
        auto box = [&](const Vector3& size) {
            return std::make_shared<BoxShape>(size.cwiseMax(Vector3::Constant(kMinEdge)));
        };
        switch (shape.type) {
        case ShapeType::Box: addContactShape(node, box(shape.size), at); break;
        case ShapeType::Sphere: addContactShape(node, std::make_shared<SphereShape>(shape.size.x()), at); break;
        case ShapeType::Cylinder:
        case ShapeType::Capsule:
        case ShapeType::Ellipsoid: {
            // Their boxes: a capsule's reaches a radius beyond its axis' ends; an ellipsoid's
            // semi-axes are its half edges.
            const double r = shape.size.x();
            const Vector3 size = shape.type == ShapeType::Ellipsoid ? Vector3(2.0 * shape.size)
                                 : shape.type == ShapeType::Capsule ? Vector3(2.0 * r, 2.0 * r, shape.size.z() + 2.0 * r)
                                                                    : Vector3(2.0 * r, 2.0 * r, shape.size.z());
            addContactShape(node, box(size), at);
            ++(shape.type == ShapeType::Cylinder ? cylinders : rounded);
            break;
        }
        case ShapeType::Mesh: {
            auto known = meshBounds.find(shape.meshPath);
            if (shape.meshPath.empty()) {
                leftOut.push_back(robot.sourceName + ": the collision mesh \"" + shape.meshUri + "\" of link \"" +
                                  body.link(shape.linkIndex)->name + "\" is left out of the physics check: " +
                                  shape.meshProblem);
                continue;
            }
            if (known == meshBounds.end()) {
                TriangleMesh mesh;
                std::string error;
                Vector3 lo = Vector3::Zero(), hi = Vector3::Zero();
                if (!loadMeshFile(shape.meshPath, mesh, &error)) {
                    lo = Vector3::Constant(1.0);
                    hi = Vector3::Constant(-1.0); // empty: not taken
                    leftOut.push_back(robot.sourceName + ": the collision mesh \"" + shape.meshUri + "\" of link \"" +
                                      body.link(shape.linkIndex)->name + "\" is left out of the physics check: " +
                                      error);
                } else {
                    lo = hi = mesh.vertices.front().cast<double>();
                    for (const Eigen::Vector3f& v : mesh.vertices) {
                        lo = lo.cwiseMin(v.cast<double>());
                        hi = hi.cwiseMax(v.cast<double>());
                    }
                }
                known = meshBounds.emplace(shape.meshPath, std::make_pair(lo, hi)).first;
            }
            const auto& [lo, hi] = known->second;
            if (!(lo.array() <= hi.array()).all()) continue;
            // The box of the scaled mesh (a mirroring scale turns it over, and it is a box all the same).
            const Vector3 a = lo.cwiseProduct(shape.meshScale), b = hi.cwiseProduct(shape.meshScale);
            Eigen::Isometry3d centre = at;
            centre.translation() += at.linear() * (0.5 * (a + b));
            addContactShape(node, box((b - a).cwiseAbs()), centre);
            ++meshes;
            break;
        }
        }
        hasContact[static_cast<std::size_t>(shape.linkIndex)] = 1;
    }
    if (cylinders + rounded + meshes > 0) {
        std::vector<std::string> kinds;
        if (cylinders > 0) kinds.push_back(std::to_string(cylinders) + (cylinders == 1 ? " cylinder" : " cylinders"));
        if (rounded > 0) kinds.push_back(std::to_string(rounded) + (rounded == 1 ? " capsule or ellipsoid" : " capsules and ellipsoids"));
        if (meshes > 0) kinds.push_back(std::to_string(meshes) + (meshes == 1 ? " mesh" : " meshes"));
        std::string what;
        for (std::size_t i = 0; i < kinds.size(); ++i) what += (i == 0 ? "" : i + 1 == kinds.size() ? " and " : ", ") + kinds[i];
        notes.push_back(robot.sourceName + ": the physics check (DART) takes " + what +
                        " of the collision shapes as " + (cylinders + rounded + meshes == 1 ? "its bounding box" : "their bounding boxes") +
                        " (its collision detection collides boxes and spheres)");
    }
}

}  // namespace

PhysicsModel::PhysicsModel() : impl_(std::make_unique<Impl>()) {}
PhysicsModel::~PhysicsModel() = default;

bool PhysicsModel::isLoaded() const { return impl_->skeleton != nullptr; }
const BodyPtr& PhysicsModel::body() const { return impl_->body; }
double PhysicsModel::totalMass() const { return impl_->skeleton ? impl_->skeleton->getMass() : 0.0; }
const std::vector<std::string>& PhysicsModel::leftOutMeshes() const { return impl_->leftOutMeshes; }
const std::vector<std::string>& PhysicsModel::notes() const { return impl_->notes; }

bool PhysicsModel::load(const std::string& robotPath, BodyPtr body, const std::vector<std::string>& meshDirs,
                        std::string* error, const std::vector<Sole>& soles)
{
    std::string text;
    if (!readFileText(robotPath, text, error)) {
        *impl_ = Impl();
        return false;
    }
    return loadFromString(text, robotPath, std::move(body), meshDirs, error, soles);
}

bool PhysicsModel::loadFromString(const std::string& robotText, const std::string& robotPath, BodyPtr body,
                                  const std::vector<std::string>& meshDirs, std::string* error,
                                  const std::vector<Sole>& soles)
{
    *impl_ = Impl();
    if (!body) {
        if (error) *error = robotPath + ": no host model to match";
        return false;
    }
    VisualGeometry geometry;
    if (!loadRobotVisualGeometryFromString(robotText, robotPath, *body, geometry, meshDirs, error)) return false;
    PhysicsRobot robot;
    robot.body = std::move(body);
    robot.collisions = std::move(geometry.collisions);
    robot.soles = soles;
    robot.sourceName = robotPath;
    return load(robot, error);
}

bool PhysicsModel::load(const PhysicsRobot& robot, std::string* error)
{
    *impl_ = Impl();
    auto fail = [&](const std::string& why) {
        if (error) *error = robot.sourceName + ": " + why;
        *impl_ = Impl();
        return false;
    };
    if (!robot.body || robot.body->numLinks() == 0) return fail("no host model to build the physics model from");
    const Body& body = *robot.body;
    for (const Sole& s : robot.soles) {
        if (s.linkIndex < 0 || s.linkIndex >= body.numLinks()) {
            return fail("a sole names link " + std::to_string(s.linkIndex) + ", which the robot does not have");
        }
        if (!finite(s.center) || !std::isfinite(s.length) || !std::isfinite(s.width)) {
            return fail("the sole of link \"" + body.link(s.linkIndex)->name + "\" has a value that is not finite");
        }
    }
    const std::string limit = checkEngineLimits(body);
    if (!limit.empty()) return fail(limit);

    int engineLines = 0;
    std::string firstLine;
    const EngineConsole console(&engineLines, &firstLine);
    dart::dynamics::SkeletonPtr skel = buildSkeleton(body, impl_->linkNodes);
    std::vector<std::string> leftOut, notes;
    addContactGeometry(*skel, impl_->linkNodes, robot, impl_->hasContact, leftOut, notes);
    impl_->jointDofs.resize(static_cast<std::size_t>(body.numJoints()));
    for (int i = 0; i < body.numJoints(); ++i) {
        impl_->jointDofs[static_cast<std::size_t>(i)] =
            skel->getBodyNode(impl_->linkNodes[static_cast<std::size_t>(body.joint(i)->index)])->getParentJoint()->getDof(0)->getIndexInSkeleton();
    }
    impl_->body = robot.body;
    impl_->skeleton = skel;
    impl_->idSkeleton = skel->cloneSkeleton();
    dart::dynamics::Skeleton& id = *impl_->idSkeleton;
    lumpWeldedLeaves(id);
    const auto numDofs = static_cast<Eigen::Index>(id.getNumDofs());
    id.setPositions(Eigen::VectorXd::Zero(numDofs));
    id.setVelocities(Eigen::VectorXd::Zero(numDofs));
    id.setAccelerations(Eigen::VectorXd::Zero(numDofs));
    for (std::size_t b = 0; b < id.getNumBodyNodes(); ++b) {
        id.getBodyNode(b)->setGravityMode(false);
        id.getBodyNode(b)->removeAllShapeNodes(); // contact geometry: only more frames to notify of every move
    }
    impl_->idRoot = static_cast<dart::dynamics::FreeJoint*>(id.getRootJoint());
    impl_->idJoints.resize(impl_->jointDofs.size());
    for (std::size_t i = 0; i < impl_->jointDofs.size(); ++i) {
        // Joints on movable links are never lumped: the same DOF index in the copy.
        impl_->idJoints[i] = static_cast<dart::dynamics::GenericJoint<dart::math::R1Space>*>(
            id.getDof(impl_->jointDofs[i])->getJoint());
    }
    impl_->sourceName = robot.sourceName;
    impl_->notes = leftOut;
    impl_->notes.insert(impl_->notes.end(), notes.begin(), notes.end());
    if (engineLines > 0) {
        impl_->notes.push_back(robot.sourceName + ": the physics engine (DART) said " + std::to_string(engineLines) +
                               (engineLines == 1 ? " line" : " lines") + " while the model was built, first: " + firstLine);
    }
    impl_->leftOutMeshes = std::move(leftOut);
    return true;
}

void rootEngineState(const Link& root, Eigen::Vector6d& q, Eigen::Vector6d* dq, Eigen::Vector6d* ddq)
{
    Eigen::Isometry3d T = Eigen::Isometry3d::Identity();
    T.linear() = root.attitude;
    T.translation() = root.position;
    q = dart::dynamics::FreeJoint::convertToPositions(T);
    const Matrix3 Rt = root.attitude.transpose();
    if (dq) {
        dq->head<3>() = Rt * root.angularVelocity;
        dq->tail<3>() = Rt * root.linearVelocity;
    }
    if (ddq) {
        ddq->head<3>() = Rt * root.angularAcceleration;
        ddq->tail<3>() = Rt * (root.linearAcceleration - root.angularVelocity.cross(root.linearVelocity));
    }
}

void engineState(const PhysicsModel::Impl& m, Eigen::VectorXd& q, Eigen::VectorXd* dq,
                 Eigen::VectorXd* ddq)
{
    Eigen::Vector6d q6, dq6, ddq6;
    rootEngineState(*m.body->rootLink(), q6, dq ? &dq6 : nullptr, ddq ? &ddq6 : nullptr);
    q.head<6>() = q6;
    if (dq) dq->head<6>() = dq6;
    if (ddq) ddq->head<6>() = ddq6;
    const std::size_t nJ = m.jointDofs.size();
    for (std::size_t i = 0; i < nJ; ++i) {
        const Link& j = *m.body->joint(static_cast<int>(i));
        const auto k = static_cast<Eigen::Index>(m.jointDofs[i]);
        q[k] = j.jointValue;
        if (dq) (*dq)[k] = j.jointVelocity;
        if (ddq) (*ddq)[k] = j.jointAcceleration;
    }
}

}  // namespace vlm::physics
