#pragma once
// The pose provider of a dense motion (host/trajectory/DenseMotion.h).
//
// Every recorded value (joint values, the root position and the root quaternion) is first
// low-passed (a zero-phase Gaussian of filterTime; noise of a millimetre at 50 frames/s
// would otherwise make vertical accelerations of the order of g, and the ZMP with them
// meaningless), then runs along a natural cubic spline through the frames (twice
// continuously differentiable, so the balancer's finite differences see no kinks; the
// quaternion is renormalised). Contacts, touch-down poses and slides are measured on the
// filtered recording. A desired ZMP that the file gives is a target: interpolated, not filtered. The feet are the links
// named in the options, else the motion's contact_<link> columns, else the lowest links with a
// sole (lowestSoles of UrdfModel::soles()) that a limb from the root reaches. Their contacts come from the file
// where it gives them and are inferred otherwise (host/trajectory/ContactPhases.h).
//
// seek(time, waistLinkIndex, waistTranslation) shifts the interpolated root by the
// translation (world) and solves each foot's limb by inverse kinematics (in the order the
// limbs' couplings need; a limb that cannot hold a full pose holds the position and the
// closest orientation; with WaistOrientation::Free the root turns as little as possible to
// keep the feet in contact flatter: host/poseseq/LimbSolver.h) so that
// - a foot in contact stays at the pose it had at touch-down (the first frame of its contact
//   phase down at the phase's floor level: its median height + a tenth of the edge
//   tolerance), however the recording let it slide (the slide is reported per foot);
// - a foot in the air follows its recorded world pose (forward kinematics of the recorded
//   root and joint values), with the offset between where it was pinned and where the
//   recording had it at lift-off fading out, and the offset of the next phase's pin fading in
//   (quintic blends over the flight), so that it neither jumps at lift-off or touch-down nor
//   moves with the waist's shift. Without a shift and without offsets it keeps its recorded
//   joint values exactly (unless the root turned, or a limb it is coupled to was solved).
// Every other joint takes its recorded (interpolated) value. Then
// - baseLinkIndex() is the support foot (the root where a limb cannot hold its foot's full
//   pose: such a foot rolls on its sole as the root moves) and zmp() the desired ZMP: the file's
//   zmp_desired_x, zmp_desired_y (interpolated, at the floor height) where it gives them, else
//   the support schedule's (host/trajectory/ContactPhases.h);
// - getBaseLinkPosition() is the support foot's pose as above (the root's, shifted).
// A seek allocates nothing and reads no file.
#include <memory>
#include <string>
#include <vector>
#include <Eigen/Core>
#include "host/Body.h"
#include "host/Export.h"
#include "host/PoseProvider.h"
#include "host/io/LinkGeometry.h"
#include "host/poseseq/LimbIk.h"
#include "host/poseseq/LimbSolver.h"
#include "host/trajectory/ContactPhases.h"
#include "host/trajectory/DenseMotion.h"

namespace vlm {

struct DenseMotionProviderOptions {
    ContactOptions contacts;
    // Standard deviation [s] of the zero-phase Gaussian low-pass applied to every recorded
    // channel before anything else; 0: the values as recorded.
    double filterTime = 0.025;
    std::vector<std::string> feet; // foot link names; empty: see above
    LimbIk::Method ikMethod = LimbIk::Method::Auto;
    WaistOrientation waistOrientation = WaistOrientation::Motion;
};

// Whether every option is in its range; false with one line naming the option, its unit and
// its range in *error. init() checks the same.
VLM_HOST_EXPORT bool checkOptions(const DenseMotionProviderOptions& options, std::string* error = nullptr);

// How far a foot slid in the recording while in contact: the largest distance of its sole
// centre from where it is pinned, over the frames of its contact phases that are down at the
// phase's floor level (from the pinned frame to the last one before it rises).
struct FootSlide {
    int linkIndex = -1;
    double maxSlide = 0.0; // [m]
    double time = 0.0;     // [s] where the largest slide was reached
    int numPhases = 0;     // contact phases of the foot
};

class VLM_HOST_EXPORT DenseMotionProvider : public PoseProvider {
public:
    using Options = DenseMotionProviderOptions;

    DenseMotionProvider() = default;
    DenseMotionProvider& operator=(const DenseMotionProvider&) = delete;

    // Prepares the provider for `motion` on `body` (the body it was read for); `modelSoles`
    // from UrdfModel::soles(). Fails with "file:line:column: ..." in *error when the motion
    // has no foot, no contact anywhere or a flight phase, or when its values are beyond what
    // the filter and the splines can hold finite (no reader lets such values through). Seeks
    // the begin time.
    bool init(BodyPtr body, const DenseMotion& motion, const std::vector<Sole>& modelSoles = {},
              std::string* error = nullptr, const Options& options = Options());
    // The memory init takes per frame of a motion with `numJoints` joints and two feet [bytes],
    // for the estimate before a motion is read.
    static double initBytesPerFrame(int numJoints);

    double beginTime() const override { return frames_->times.empty() ? 0.0 : frames_->times.front(); }
    double endTime() const override { return frames_->times.empty() ? 0.0 : frames_->times.back(); }
    bool seek(double time, int waistLinkIndex, const Vector3& waistTranslation) override;
    bool seek(double time) override;
    int baseLinkIndex() const override { return baseLinkIndex_; }
    bool getBaseLinkPosition(Vector3& p, Matrix3& R) const override;
    void getJointPositions(std::vector<boost::optional<double>>& out_q) const override;
    boost::optional<Vector3> zmp() const override { return zmp_; }
    // A copy that poses `body` and shares the frames' data with this one (a seek's answers
    // depend on the sought time and translation alone; the segment cursor only speeds up
    // the search).
    std::unique_ptr<PoseProvider> cloneFor(const BodyPtr& body) const override;
    boost::optional<PoseFailure> seekFailure() const override { return limbs_.failure(); }
    void clearSeekFailure() override { limbs_.clearFailure(); }

    // What the last seek produced, beyond the PoseProvider answers.
    const Eigen::VectorXd& jointValues() const { return jointValues_; } // Body::joint order
    const Vector3& rootPosition() const { return rootPosition_; }       // world, shifted [m]
    const Matrix3& rootAttitude() const { return rootAttitude_; }       // turned, when it may

    const BodyPtr& body() const { return body_; }
    int numFrames() const { return static_cast<int>(frames_->times.size()); }
    const std::vector<double>& times() const { return frames_->times; }
    // Feet: link indices, their soles, contacts per frame, whether those were inferred.
    const std::vector<int>& feet() const { return feet_; }
    const Sole& sole(int footSlot) const { return soles_[static_cast<std::size_t>(footSlot)]; }
    const std::vector<char>& contacts(int footSlot) const { return frames_->flags[static_cast<std::size_t>(footSlot)]; }
    bool contactsInferred(int footSlot) const { return inferred_[static_cast<std::size_t>(footSlot)] != 0; }
    // Whether foot `footSlot` is in contact at time t [s] (within a contact phase's span; t is
    // held to the motion's span, as seeks are).
    bool isContact(int footSlot, double t) const;
    double floorHeight() const { return floorHeight_; } // world z [m]
    const std::vector<FootSlide>& slides() const { return slides_; }
    // One line: the feet, their contact phases, how far each slid, e.g.
    // "l_foot: 5 contact phases (inferred), slid 15.2 mm at most (at 2.41 s); r_foot: ...".
    std::string summary() const;

private:
    // Copies are made by cloneFor alone.
    DenseMotionProvider(const DenseMotionProvider&) = default;

    struct Phase {
        double begin = 0.0, end = 0.0;   // [s]
        Vector3 p = Vector3::Zero();     // pinned pose, world [m]
        Matrix3 R = Matrix3::Identity();
        Vector3 landOffset = Vector3::Zero();   // pinned − recorded position at the first frame [m]
        Vector3 landRotation = Vector3::Zero(); // rotation vector of R·R_recordedᵀ there
        Vector3 liftOffset = Vector3::Zero();   // the same at the last frame (lift-off)
        Vector3 liftRotation = Vector3::Zero();
    };

    void clear();
    bool initFrames(BodyPtr body, const DenseMotion& motion, const std::vector<Sole>& modelSoles,
                    std::string* error, const Options& options);
    int segmentAt(double t) const;
    void evaluate(double t);
    bool seekAt(double time, const Vector3& shift, bool shiftValid);

    BodyPtr body_;
    int numJoints_ = 0;
    // What init derives frame by frame from the motion, the bulk of the provider: shared with
    // the copies cloneFor makes, and not changed after init (a new init makes new ones).
    struct Frames {
        std::vector<double> times;            // [s]
        Eigen::MatrixXd values, curvatures;   // channels × frames: values, second derivatives
        std::vector<std::vector<char>> flags; // per foot, per frame: in contact
        SupportSchedule schedule;
    };
    std::shared_ptr<Frames> frames_ = std::make_shared<Frames>();
    int rootChannel_ = 0, zmpChannel_ = -1;
    mutable int segment_ = 0;
    std::vector<char> movesWithWaist_;
    std::vector<int> feet_;
    std::vector<Sole> soles_;
    LimbSolver limbs_; // a limb per foot
    std::vector<char> inferred_;
    std::vector<std::vector<Phase>> phases_;
    std::vector<FootSlide> slides_;
    double floorHeight_ = 0.0;

    // State of the last seek.
    Eigen::VectorXd channels_, jointValues_, limbValues_;
    Vector3 rootPosition_ = Vector3::Zero();
    Matrix3 rootAttitude_ = Matrix3::Identity();
    std::vector<Vector3> footPositions_;
    std::vector<Matrix3> footAttitudes_;
    int baseLinkIndex_ = -1;
    boost::optional<Vector3> zmp_;
};

// Reads a dense motion file for the model and prepares its provider; null with the reason in
// *error ("file:line:column: ...").
VLM_HOST_EXPORT std::unique_ptr<DenseMotionProvider>
loadDenseMotionProvider(const std::string& path, BodyPtr body, const JointOrder& order,
                        const std::vector<Sole>& modelSoles = {}, std::string* error = nullptr,
                        const DenseReadOptions& readOptions = DenseReadOptions(),
                        const DenseMotionProviderOptions& options = DenseMotionProviderOptions(),
                        DenseMotion* motionOut = nullptr);

}  // namespace vlm
