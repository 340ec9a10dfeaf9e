#pragma once
// The pose provider of a key-pose motion.
//
// Between key poses every value runs along a piecewise quintic curve through the keys
// (host/poseseq/Interpolation.h): joint values, the waist position and rpy, each held link's
// position and rpy, and the desired ZMP. The curve is at rest at the first and last key, at
// every extremum and wherever consecutive keys hold a value, and never overshoots its keys.
//
// seek(time, waistLinkIndex, waistTranslation) shifts the interpolated waist by the
// translation (world) and solves every held link's limb (the joints between the waist and
// it) by inverse kinematics so that the link keeps its interpolated world pose (a limb that
// cannot hold a full pose: its position, at the closest orientation), in the order the limbs'
// couplings need, with the waist's orientation as interpolated or, with
// WaistOrientation::Free, turned as little as possible to keep the links in contact flatter
// (host/poseseq/LimbSolver.h); the other joints take their interpolated values. A held link
// is in contact as keyPoseContactAt says. Then
// - baseLinkIndex() is the support foot: the base link named by the latest key pose at or
//   before the sought time (so the support switches exactly at a key pose); the waist (root
//   link) when the motion holds no link, and when a limb cannot hold its link's full pose (a
//   foot that rolls on its sole as the waist moves fixes no pose the body could be posed from
//   without turning from frame to frame);
// - getBaseLinkPosition() is that link's interpolated world pose (the waist's pose, shifted,
//   when it is the waist);
// - getJointPositions() gives every joint a value (none is left free);
// - zmp() is the desired ZMP: the key poses' values, interpolated. A key pose without one
//   takes the centre of its contact soles: the mean of the sole centres of its held links
//   in contact (double support: the midpoint of the two feet's soles; single support: the
//   support foot's). A segment next to a key pose with neither has no desired ZMP.
// A seek allocates nothing and reads no file.
#include <memory>
#include <string>
#include <vector>
#include <Eigen/Core>
#include "host/Body.h"
#include "host/Export.h"
#include "host/PoseProvider.h"
#include "host/io/LinkGeometry.h"
#include "host/poseseq/KeyPoseSeq.h"
#include "host/poseseq/LimbIk.h"
#include "host/poseseq/LimbSolver.h"

namespace vlm {

struct KeyPoseProviderOptions {
    LimbIk::Method ikMethod = LimbIk::Method::Auto; // for every held link's limb
    WaistOrientation waistOrientation = WaistOrientation::Motion;
};

class VLM_HOST_EXPORT KeyPoseProvider : public PoseProvider {
public:
    using Options = KeyPoseProviderOptions;

    KeyPoseProvider() = default;
    KeyPoseProvider& operator=(const KeyPoseProvider&) = delete;

    // Prepares the provider for `seq` on `body` (the body `seq` was loaded for). `modelSoles`
    // are the soles the model knows (UrdfModel::soles()); a sole in the file moves the model's
    // to its centre and makes it the rectangle of its size, where it gives them; a held link
    // with no sole at all has its sole centre at its origin. Every key pose's limbs are solved once here: a key pose out
    // of reach makes init fail with "file:line: ..." in *error. Seeks the begin time.
    bool init(BodyPtr body, const KeyPoseSeq& seq, const std::vector<Sole>& modelSoles = {},
              std::string* error = nullptr, const Options& options = Options());

    double beginTime() const override { return times_.empty() ? 0.0 : times_.front(); }
    double endTime() const override { return times_.empty() ? 0.0 : times_.back(); }
    bool seek(double time, int waistLinkIndex, const Vector3& waistTranslation) override;
    bool seek(double time) override;
    int baseLinkIndex() const override { return baseLinkIndex_; }
    bool getBaseLinkPosition(Vector3& p, Matrix3& R) const override;
    void getJointPositions(std::vector<boost::optional<double>>& out_q) const override;
    boost::optional<Vector3> zmp() const override;
    // A copy (the key values and solved limbs are a few kilobytes) that poses `body`; its
    // seeks depend on the sought time and translation alone.
    std::unique_ptr<PoseProvider> cloneFor(const BodyPtr& body) const override;
    boost::optional<PoseFailure> seekFailure() const override { return limbs_.failure(); }
    void clearSeekFailure() override { limbs_.clearFailure(); }

    // What the last seek produced, beyond the PoseProvider answers.
    const Eigen::VectorXd& jointValues() const { return jointValues_; } // Body::joint order
    const Vector3& waistPosition() const { return waistPosition_; }     // world, shifted [m]
    const Matrix3& waistAttitude() const { return waistAttitude_; }

    const BodyPtr& body() const { return body_; }
    int numKeyPoses() const { return static_cast<int>(times_.size()); }
    const std::vector<int>& heldLinks() const { return heldLinks_; }
    // The sole used for held link `linkIndex`, null when the link is not held.
    const Sole* sole(int linkIndex) const;
    const LimbIk& limb(int heldSlot) const { return limbs_.limb(heldSlot); }

private:
    // Copies are made by cloneFor alone.
    KeyPoseProvider(const KeyPoseProvider&) = default;

    // What went wrong in init, and where in the file (0: no line).
    struct Failure {
        int line = 0;
        std::string why;
        bool set(int l, const std::string& w)
        {
            line = l;
            why = w;
            return false;
        }
    };
    // The steps of init, in order.
    bool checkKeyPoses(const BodyPtr& body, const KeyPoseSeq& seq, Failure& failure);
    bool initLimbs(const KeyPoseSeq& seq, const Options& options, Failure& failure);
    void initSoles(const KeyPoseSeq& seq, const std::vector<Sole>& modelSoles);
    bool initKeyValues(const KeyPoseSeq& seq, Failure& failure);
    bool solveLimbAtKey(const KeyPoseSeq& seq, int k, int h, Failure& failure);
    void solveFreeAtKey(const KeyPoseSeq& seq, int k);
    void initKeyVelocities();
    bool fail(const KeyPoseSeq& seq, const Failure& failure, std::string* error);

    void clear();
    bool seekAt(double time, const Vector3& shift, bool shiftValid);

    BodyPtr body_;
    int numJoints_ = 0;
    std::vector<double> times_;          // key times [s]
    std::vector<int> keyBaseLinks_;      // base link index per key pose
    std::vector<char> keyHasZmp_;        // desired ZMP known at the key pose
    std::vector<std::vector<char>> keyContact_; // per held link, per key pose: in contact
    // Interpolated channels, one row each: joints, waist (position, rpy), held links
    // (position, rpy each), ZMP; values and velocities at every key pose (columns).
    Eigen::MatrixXd keyValues_, keyVelocities_;
    int waistChannel_ = 0, linkChannel_ = 0, zmpChannel_ = 0;
    std::vector<int> heldLinks_;
    std::vector<Sole> soles_;            // per held link
    LimbSolver limbs_;                   // a limb per held link
    std::vector<char> movesWithWaist_;   // per link: no limb joint between it and the waist

    // State of the last seek.
    Eigen::VectorXd channels_;
    Eigen::VectorXd jointValues_;
    Eigen::VectorXd limbValues_;         // scratch for one limb's joints
    Vector3 waistPosition_ = Vector3::Zero();
    Matrix3 waistAttitude_ = Matrix3::Identity();
    int baseLinkIndex_ = -1;
    Vector3 basePosition_ = Vector3::Zero();
    Matrix3 baseAttitude_ = Matrix3::Identity();
    bool hasZmp_ = false;
    Vector3 zmp_ = Vector3::Zero();
};

// Loads a key-pose motion file for `body` and prepares its provider; null with the reason in
// *error ("file:line: ...") when the file or a key pose is at fault.
VLM_HOST_EXPORT std::unique_ptr<KeyPoseProvider>
loadKeyPoseProvider(const std::string& path, BodyPtr body, const std::vector<Sole>& modelSoles = {},
                    std::string* error = nullptr,
                    const KeyPoseProviderOptions& options = KeyPoseProviderOptions());

}  // namespace vlm
