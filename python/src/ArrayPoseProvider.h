#pragma once
// A pose provider over sampled arrays: a motion given frame by frame (from numpy arrays, or from
// a dense motion file once loaded into arrays), with no inverse kinematics.
//
// Sample i stands for the time i / sampleRate [s]. Between samples the joint values, the root
// position and the desired ZMP are interpolated linearly and the root attitude by slerp. The
// root link is the base: a waist translation moves the whole body (a foot does not keep its
// place), so a motion balanced through this provider has its feet shifted with the waist.
//
// The desired ZMP is the given one, or else, where contacts are given, the mean of the sole
// centres of the links in contact at the sample (world, posed by forward kinematics when the
// provider is made); a sample with neither has none.
#include <memory>
#include <string>
#include <vector>
#include <Eigen/Core>
#include "host/Body.h"
#include "host/PoseProvider.h"
#include "host/io/LinkGeometry.h"

namespace vlm::python {

struct ArrayMotion {
    double sampleRate = 30.0;           // [samples/s]
    Eigen::MatrixXd rootPosition;       // samples × 3, world [m]
    Eigen::MatrixXd rootQuaternion;     // samples × 4, x y z w, link to world
    Eigen::MatrixXd jointValues;        // samples × joints, Body::joint order [rad or m]
    std::vector<int> contactLinks;      // link indices of the contact columns
    Eigen::Matrix<bool, Eigen::Dynamic, Eigen::Dynamic> contacts; // samples × contact links
    Eigen::MatrixXd zmp;                // samples × 3, world [m]; empty when not given

    int numSamples() const { return static_cast<int>(rootPosition.rows()); }
};

class ArrayPoseProvider : public PoseProvider {
public:
    // Checks the arrays against `body` and prepares the desired ZMP; false with one line in
    // *error when they do not fit. Poses `body` (for the contact soles).
    bool init(const BodyPtr& body, ArrayMotion motion, const std::vector<Sole>& soles,
              std::string* error);

    double beginTime() const override { return 0.0; }
    double endTime() const override { return (m().numSamples() - 1) / m().sampleRate; }
    bool seek(double time, int waistLinkIndex, const Vector3& waistTranslation) override;
    bool seek(double time) override { return seek(time, 0, Vector3::Zero()); }
    int baseLinkIndex() const override { return 0; }
    bool getBaseLinkPosition(Vector3& p, Matrix3& R) const override;
    void getJointPositions(std::vector<boost::optional<double>>& out_q) const override;
    boost::optional<Vector3> zmp() const override;
    // A copy that shares the samples with this one (its seeks depend on the time alone).
    std::unique_ptr<PoseProvider> cloneFor(const BodyPtr& body) const override;

    const ArrayMotion& motion() const { return frames_->motion; }
    // The sole of contact column h (centre at the link origin and no size when the model has none).
    const Sole& sole(int h) const { return soles_[h]; }
    // Whether contact column h holds at time t [s]: in contact at the samples on both sides.
    bool inContact(double time, int h) const;

private:
    // The samples and whether each has a desired ZMP: set by init, then shared with the copies
    // of cloneFor and not changed (a new init makes new ones).
    struct Frames {
        ArrayMotion motion;
        std::vector<char> hasZmp;    // per sample
    };
    std::shared_ptr<const Frames> frames_ = std::make_shared<const Frames>();
    const ArrayMotion& m() const { return frames_->motion; }
    std::vector<Sole> soles_;        // per contact column
    // State of the last seek.
    int sample_ = 0;                 // the sample at or before the time
    double alpha_ = 0.0;             // fraction of the way to the next one
    Vector3 position_ = Vector3::Zero();
    Matrix3 attitude_ = Matrix3::Identity();
};

}  // namespace vlm::python
