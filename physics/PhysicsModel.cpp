#include "physics/PhysicsModelImpl.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <tinyxml2.h>
#include <dart/utils/urdf/urdf.hpp>
#include "host/FileText.h"
#include "host/io/MeshFile.h"

namespace vlm::physics {

namespace {

// Collision meshes handed to the engine from memory: each mesh of the URDF, once found and read
// by the host's rule (host/io/MeshFile.h), as binary STL under a name of its own. The engine
// reads nothing else: no file, whatever the URDF names.
class MeshStore : public dart::common::ResourceRetriever {
public:
    // The name the engine is given for `stl`.
    std::string add(std::string stl)
    {
        const std::string name = "vlm-mesh:///collision/" + std::to_string(meshes_.size()) + ".stl";
        meshes_.emplace(name, std::move(stl));
        return name;
    }
    bool exists(const dart::common::Uri& uri) override { return meshes_.count(uri.toString()) != 0; }
    dart::common::ResourcePtr retrieve(const dart::common::Uri& uri) override
    {
        const auto it = meshes_.find(uri.toString());
        return it == meshes_.end() ? nullptr : std::make_shared<Bytes>(it->second);
    }

private:
    class Bytes : public dart::common::Resource {
    public:
        explicit Bytes(const std::string& bytes) : bytes_(bytes) {}
        std::size_t getSize() override { return bytes_.size(); }
        std::size_t tell() override { return at_; }
        bool seek(ptrdiff_t offset, SeekType origin) override
        {
            const ptrdiff_t base = origin == SEEKTYPE_SET ? 0 : origin == SEEKTYPE_CUR ? static_cast<ptrdiff_t>(at_)
                                                                                       : static_cast<ptrdiff_t>(bytes_.size());
            const ptrdiff_t to = base + offset;
            if (to < 0 || to > static_cast<ptrdiff_t>(bytes_.size())) return false;
            at_ = static_cast<std::size_t>(to);
            return true;
        }
        std::size_t read(void* buffer, std::size_t size, std::size_t count) override
        {
            if (size == 0) return 0;
            const std::size_t n = std::min(count, (bytes_.size() - at_) / size);
            std::memcpy(buffer, bytes_.data() + at_, n * size);
            at_ += n * size;
            return n;
        }

    private:
        const std::string& bytes_;
        std::size_t at_ = 0;
    };
    std::map<std::string, std::string> meshes_;
};

// The URDF text the engine gets: the document `text` of the file at `path` without its <visual>
// elements (the engine needs none, and their meshes would only cost loading time), each
// collision mesh put in `meshes` and named there, and the collision meshes that cannot be taken
// left out, one line each in `leftOut`. False with the reason in `why` when the text cannot be
// parsed, or when a collision mesh has a scale with a component ≤ 0 (a mirrored mesh, which the
// engine cannot represent: it would abort).
bool prepareUrdf(const std::string& text, const std::string& path, const std::vector<std::string>& meshDirs,
                 std::string& out, MeshStore& meshes, std::vector<std::string>& leftOut, std::string& why,
                 int& line)
{
    line = 0;
    tinyxml2::XMLDocument doc;
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        why = std::string("XML error: ") + doc.ErrorStr();
        return false;
    }
    tinyxml2::XMLElement* robot = doc.FirstChildElement("robot");
    if (!robot) {
        why = "no <robot> element";
        return false;
    }
    const std::size_t slash = path.rfind('/');
    const std::string modelDir = slash == std::string::npos ? std::string(".") : path.substr(0, std::max<std::size_t>(slash, 1));
    std::map<std::string, std::string> named; // mesh file name → its name in `meshes`
    for (tinyxml2::XMLElement* link = robot->FirstChildElement("link"); link;
         link = link->NextSiblingElement("link")) {
        while (tinyxml2::XMLElement* visual = link->FirstChildElement("visual")) link->DeleteChild(visual);
        const char* linkName = link->Attribute("name");
        for (tinyxml2::XMLElement* c = link->FirstChildElement("collision"); c;) {
            tinyxml2::XMLElement* next = c->NextSiblingElement("collision");
            tinyxml2::XMLElement* geometry = c->FirstChildElement("geometry");
            tinyxml2::XMLElement* mesh = geometry ? geometry->FirstChildElement("mesh") : nullptr;
            if (!mesh) {
                c = next;
                continue;
            }
            if (const char* scale = mesh->Attribute("scale")) {
                std::istringstream in(scale);
                double x = 1.0;
                bool positive = true;
                while (in >> x) positive = positive && x > 0.0;
                if (!positive) {
                    line = mesh->GetLineNum();
                    why = "link \"" + std::string(linkName ? linkName : "") +
                          "\" has a collision mesh of scale \"" + scale +
                          "\" (mirrored), which the physics engine cannot load";
                    return false;
                }
            }
            const char* file = mesh->Attribute("filename");
            const std::string uri = file ? file : "";
            auto known = named.find(uri);
            if (known == named.end()) {
                std::string reason;
                const std::string found = resolveMeshPath(uri, modelDir, meshDirs, &reason);
                TriangleMesh triangles;
                std::string error;
                if (!found.empty() && !loadMeshFile(found, triangles, &error)) reason = error;
                known = named.emplace(uri, found.empty() || !reason.empty() ? std::string()
                                                                           : meshes.add(writeBinaryStl(triangleSoup(triangles))))
                            .first;
                if (known->second.empty()) {
                    leftOut.push_back(path + ":" + std::to_string(mesh->GetLineNum()) + ": the collision mesh \"" + uri +
                                      "\" of link \"" + (linkName ? linkName : "") +
                                      "\" is left out of the physics check: " + reason);
                }
            }
            if (known->second.empty()) {
                link->DeleteChild(c);
            } else {
                mesh->SetAttribute("filename", known->second.c_str());
            }
            c = next;
        }
    }
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    out = printer.CStr();
    return true;
}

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

}  // namespace

PhysicsModel::PhysicsModel() : impl_(std::make_unique<Impl>()) {}
PhysicsModel::~PhysicsModel() = default;

bool PhysicsModel::isLoaded() const { return impl_->skeleton != nullptr; }
const BodyPtr& PhysicsModel::body() const { return impl_->body; }
double PhysicsModel::totalMass() const { return impl_->skeleton ? impl_->skeleton->getMass() : 0.0; }
const std::vector<std::string>& PhysicsModel::leftOutMeshes() const { return impl_->leftOutMeshes; }

bool PhysicsModel::load(const std::string& urdfPath, BodyPtr body, const std::vector<std::string>& meshDirs,
                        std::string* error)
{
    std::string text;
    if (!readFileText(urdfPath, text, error)) {
        *impl_ = Impl();
        return false;
    }
    return loadFromString(text, urdfPath, std::move(body), meshDirs, error);
}

bool PhysicsModel::loadFromString(const std::string& urdfText, const std::string& urdfPath, BodyPtr body,
                                  const std::vector<std::string>& meshDirs, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error) *error = urdfPath + ": " + why;
        *impl_ = Impl();
        return false;
    };
    *impl_ = Impl();
    if (!body) return fail("no host model to match");
    std::string urdf, why;
    int line = 0;
    auto meshes = std::make_shared<MeshStore>();
    std::vector<std::string> leftOut;
    if (!prepareUrdf(urdfText, urdfPath, meshDirs, urdf, *meshes, leftOut, why, line)) {
        if (line > 0) {
            fail(why);
            if (error) *error = urdfPath + ":" + std::to_string(line) + ": " + why;
            return false;
        }
        return fail(why);
    }
    // A link without <inertial> has no mass, as in the host model (the engine's default is 1 kg).
    dart::utils::DartLoader::Options options;
    // (Its moment of 1e-12 kg·m² only keeps the engine from warning about a zero one.)
    options.mDefaultInertia = dart::dynamics::Inertia(0.0, Eigen::Vector3d::Zero(), 1e-12 * Eigen::Matrix3d::Identity());
    options.mResourceRetriever = meshes;
    dart::utils::DartLoader loader(options);
    dart::dynamics::SkeletonPtr skel =
        loader.parseSkeletonString(urdf, dart::common::Uri::createFromPath(urdfPath));
    if (!skel) return fail("the physics engine could not load this URDF file");
    auto* rootJoint = dynamic_cast<dart::dynamics::FreeJoint*>(skel->getRootJoint());
    if (!rootJoint || skel->getRootBodyNode()->getName() != body->rootLink()->name) {
        return fail("the physics engine's root link is not the free-floating link \"" +
                    body->rootLink()->name + "\"");
    }
    impl_->jointDofs.resize(static_cast<std::size_t>(body->numJoints()));
    for (int i = 0; i < body->numJoints(); ++i) {
        const Link* j = body->joint(i);
        dart::dynamics::Joint* dj = skel->getJoint(j->jointName);
        if (!dj || dj->getNumDofs() != 1 || !dynamic_cast<dart::dynamics::GenericJoint<dart::math::R1Space>*>(dj)) {
            return fail("joint \"" + j->jointName + "\" has no one-axis counterpart in the physics engine's model");
        }
        impl_->jointDofs[static_cast<std::size_t>(i)] = dj->getDof(0)->getIndexInSkeleton();
    }
    impl_->linkNodes.resize(static_cast<std::size_t>(body->numLinks()));
    for (int l = 0; l < body->numLinks(); ++l) {
        const dart::dynamics::BodyNode* node = skel->getBodyNode(body->link(l)->name);
        if (!node) return fail("link \"" + body->link(l)->name + "\" is missing in the physics engine's model");
        impl_->linkNodes[static_cast<std::size_t>(l)] = node->getIndexInSkeleton();
    }
    // The same robot on both sides: a mass that differs means a model read differently.
    if (std::fabs(skel->getMass() - body->totalMass()) > 1e-9 * std::max(1.0, body->totalMass())) {
        return fail("the physics engine reads a mass of " + std::to_string(skel->getMass()) +
                    " kg, the host " + std::to_string(body->totalMass()) + " kg");
    }
    impl_->body = std::move(body);
    impl_->skeleton = skel;
    impl_->idSkeleton = skel->cloneSkeleton();
    dart::dynamics::Skeleton& id = *impl_->idSkeleton;
    lumpWeldedLeaves(id);
    // Coordinates of engine joints the host does not drive stay zero.
    const auto numDofs = static_cast<Eigen::Index>(id.getNumDofs());
    id.setPositions(Eigen::VectorXd::Zero(numDofs));
    id.setVelocities(Eigen::VectorXd::Zero(numDofs));
    id.setAccelerations(Eigen::VectorXd::Zero(numDofs));
    for (std::size_t b = 0; b < id.getNumBodyNodes(); ++b) {
        id.getBodyNode(b)->setGravityMode(false);
        id.getBodyNode(b)->removeAllShapeNodes(); // collision shapes: only more frames to notify of every move
    }
    impl_->idRoot = static_cast<dart::dynamics::FreeJoint*>(id.getRootJoint());
    impl_->idJoints.resize(impl_->jointDofs.size());
    for (std::size_t i = 0; i < impl_->jointDofs.size(); ++i) {
        impl_->idJoints[i] = static_cast<dart::dynamics::GenericJoint<dart::math::R1Space>*>(
            id.getJoint(impl_->body->joint(static_cast<int>(i))->jointName));
    }
    impl_->sourceName = urdfPath;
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
