#pragma once
// One fuzz case of the waist balancer: decodes a byte string into a small robot, a pose
// provider, a motion and the balancer's parameters, runs WaistBalancer::apply once or twice
// and checks what must hold after every run, whatever the input:
//   - the body's joint values and root link pose are exactly those from before the run;
//   - when apply returned false, the motion is untouched, unless a seek failed (a failed seek
//     while the result is written fails the run with the motion fully written, and says so
//     in its status); the status and its one-line reason match the outcome;
//   - a motion written with true (or written at all) holds no NaN and no infinity, and has
//     one column per joint and per written link.
// The libFuzzer target and the regression test share this code, so a finding replays the
// same way in the normal build.
//
// The provider's answers are a function of the seek arguments (time, waist translation) and
// of the input only, never of the call history: a pose provider is a function of time. This
// is what makes "the motion untouched" checkable, since the balancer may seek any frame in
// any order and any number of times. The provider does keep a record of whether a seek
// failed, which it never consults for its answers.
//
// Each run is kept bounded: an input that would ask for more than kMaxFrames frames (but
// few enough for the balancer to accept) is skipped, and the iteration count is cut so
// that iterations × frames stays within kMaxEvaluations.
//
// Units: SI (m, kg, s, rad), world coordinates with z up, frame rates in frames per second.
#include <algorithm>
#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>
#include <boost/optional.hpp>
#include "balancer/WaistBalancer.h"
#include "host/Body.h"
#include "host/BodyMotion.h"
#include "host/PoseProvider.h"

namespace vlm::fuzz {

constexpr int kMaxFrames = 240;            // largest endFrame a run may ask for
constexpr long long kMaxEvaluations = 20000; // iterations × frames per run
constexpr int kMaxKeys = 8;                // key poses of the provider
constexpr int kProviderJoints = 8;         // joints the provider knows (those of the full body)

// Reads the fuzz input front to back; past its end every read gives zero, so any input,
// also an empty one, decodes into a complete case (all zeros: the typical one).
class ByteReader {
public:
    ByteReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16()
    {
        const unsigned lo = u8(); // two statements: the bytes are read in order
        return static_cast<uint16_t>(lo | (static_cast<unsigned>(u8()) << 8));
    }
    uint32_t u32()
    {
        const uint32_t lo = u16();
        return lo | (static_cast<uint32_t>(u16()) << 16);
    }
    int32_t s32()
    {
        const uint32_t u = u32();
        int32_t s;
        std::memcpy(&s, &u, sizeof s);
        return s;
    }
    double raw()
    {
        uint64_t bits = u32();
        bits |= static_cast<uint64_t>(u32()) << 32; // separate statement: read in order
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    // −1 … 1 from one byte.
    double unit() { return (static_cast<int>(u8()) - 128) / 128.0; }
    // Three of them, x first. (Arguments of one call are evaluated in no fixed order, and
    // gcc and clang must decode an input alike.)
    Vector3 unit3()
    {
        Vector3 v;
        v.x() = unit();
        v.y() = unit();
        v.z() = unit();
        return v;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A value of a parameter: mostly the typical one or one within the panel's range lo … hi,
// otherwise one of the values that a range check must catch (or survive): zero, negative,
// tiny, huge, infinite, NaN, or any 8 bytes.
inline double pickDouble(ByteReader& in, double typical, double lo, double hi)
{
    const uint8_t sel = in.u8();
    if (sel < 96) return typical;
    if (sel < 208) return lo + (hi - lo) * (in.u16() / 65535.0);
    switch (sel - 208) {
    case 0: return 0.0;
    case 1: return -0.0;
    case 2: return -hi;
    case 3: return -lo;
    case 4: return 10.0 * hi;
    case 5: return 1e-9;
    case 6: return 1e-300;
    case 7: return -1e-300;
    case 8: return std::numeric_limits<double>::denorm_min();
    case 9: return 1e9;
    case 10: return 1e300;
    case 11: return -1e300;
    case 12: return DBL_MAX;
    case 13: return -DBL_MAX;
    case 14: return std::numeric_limits<double>::infinity();
    case 15: return -std::numeric_limits<double>::infinity();
    case 16: return std::numeric_limits<double>::quiet_NaN();
    case 17: return 2147483647.0;
    case 18: return 2147483648.0;
    case 19: return -2147483649.0;
    case 20: return 0.5;
    case 21: return 2.5;
    default: return in.raw();
    }
}

// An integer parameter: mostly typical or within lo … hi, else a value beyond the range.
inline int pickInt(ByteReader& in, int typical, int lo, int hi)
{
    const uint8_t sel = in.u8();
    if (sel < 96) return typical;
    if (sel < 224) return lo + static_cast<int>(in.u16() % static_cast<unsigned>(hi - lo + 1));
    switch (sel - 224) {
    case 0: return -1;
    case 1: return INT_MIN;
    case 2: return INT_MAX;
    case 3: return hi + 1;
    case 4: return 1000;
    case 5: return 100000;
    case 6: return lo - 1;
    default: return in.s32();
    }
}

// A position: the typical one, a small change of it, or one far away (up to about 1e15 m).
inline Vector3 pickPosition(ByteReader& in, const Vector3& typical, double noise)
{
    const uint8_t sel = in.u8();
    if (sel < 128) return typical;
    const Vector3 d = in.unit3();
    if (sel < 224) return typical + noise * d;
    return typical + std::pow(10.0, (sel - 224) / 2.0) * d;
}

// The robot: a waist (root) carrying most of the mass, two legs of three prismatic joints
// (x, y, z from the waist, zero offsets) down to a fixed foot, and two arms on revolute
// joints (about y and about x) that swing masses and so make angular momentum. With zero leg
// offsets, the legs' inverse kinematics is exact: leg joint values = Rᵀ·(foot − waist) for
// the waist attitude R, so a provider can honour any waist translation.
struct FuzzRobot {
    BodyPtr body;
    int waist = -1, rightFoot = -1, leftFoot = -1, rightArm = -1;
    int rightLegJoint = -1, leftLegJoint = -1; // first of three (x, y, z)
    int rightArmJoint = -1, leftArmJoint = -1;
};

inline Matrix3 diagonalInertia(double a, double b, double c)
{
    return Vector3(a, b, c).asDiagonal().toDenseMatrix();
}

inline FuzzRobot makeFuzzRobot()
{
    BodyBuilder b("fuzz robot");
    b.addLink("WAIST", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 20.0,
              Vector3(0.0, 0.0, 0.1), diagonalInertia(0.5, 0.4, 0.3));
    for (const char* side : {"R_", "L_"}) {
        const std::string s = side;
        b.addLink(s + "LEG_X", "WAIST", JointType::Prismatic, Vector3::UnitX(), Vector3::Zero(),
                  0.5, Vector3::Zero(), diagonalInertia(0.002, 0.002, 0.002));
        b.addLink(s + "LEG_Y", s + "LEG_X", JointType::Prismatic, Vector3::UnitY(),
                  Vector3::Zero(), 0.5, Vector3::Zero(), diagonalInertia(0.002, 0.002, 0.002));
        b.addLink(s + "LEG_Z", s + "LEG_Y", JointType::Prismatic, Vector3::UnitZ(),
                  Vector3::Zero(), 1.0, Vector3(0.0, 0.0, 0.3), diagonalInertia(0.03, 0.03, 0.002));
        b.addLink(s + "FOOT", s + "LEG_Z", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(),
                  1.0, Vector3(0.03, 0.0, 0.02), diagonalInertia(0.002, 0.004, 0.005));
    }
    b.addLink("R_ARM", "WAIST", JointType::Revolute, Vector3::UnitY(), Vector3(0.0, -0.25, 0.3),
              2.0, Vector3(0.0, 0.0, -0.3), diagonalInertia(0.02, 0.02, 0.002));
    b.addLink("L_ARM", "WAIST", JointType::Revolute, Vector3::UnitX(), Vector3(0.0, 0.25, 0.3),
              2.0, Vector3(0.0, 0.0, -0.3), diagonalInertia(0.02, 0.02, 0.002));
    FuzzRobot r;
    r.body = b.build();
    r.waist = r.body->link("WAIST")->index;
    r.rightFoot = r.body->link("R_FOOT")->index;
    r.leftFoot = r.body->link("L_FOOT")->index;
    r.rightArm = r.body->link("R_ARM")->index;
    r.rightLegJoint = r.body->joint("R_LEG_X")->jointId;
    r.leftLegJoint = r.body->joint("L_LEG_X")->jointId;
    r.rightArmJoint = r.body->joint("R_ARM")->jointId;
    r.leftArmJoint = r.body->joint("L_ARM")->jointId;
    return r;
}

// A second, smaller body for a later run of the same balancer: a waist and one arm. The
// provider's link and joint numbers (those of the full robot) mostly lie outside it.
inline BodyPtr makeSmallBody()
{
    BodyBuilder b("small body");
    b.addLink("WAIST", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 10.0,
              Vector3(0.0, 0.0, 0.05), diagonalInertia(0.2, 0.2, 0.1));
    b.addLink("ARM", "WAIST", JointType::Revolute, Vector3::UnitY(), Vector3(0.0, 0.2, 0.3), 1.0,
              Vector3(0.0, 0.0, -0.2), diagonalInertia(0.01, 0.01, 0.001));
    return b.build();
}

inline Matrix3 rotationFromRpy(const Vector3& rpy)
{
    return (Eigen::AngleAxisd(rpy.z(), Vector3::UnitZ()) *
            Eigen::AngleAxisd(rpy.y(), Vector3::UnitY()) *
            Eigen::AngleAxisd(rpy.x(), Vector3::UnitX()))
        .toRotationMatrix();
}

// The pose provider of a fuzz case: key poses spread evenly over the provider's time span,
// linearly interpolated in time; what the pose fixes (base link, free joints, number of joint
// entries, presence of the desired ZMP, seek success) comes from the key at or before the
// sought time. Answers depend only on the last seek's (time, waist translation).
class FuzzPoseProvider : public PoseProvider {
public:
    struct Key {
        int baseLink = 0;          // link index the pose fixes (any value: none, out of range)
        int altBaseLink = 0;       // base link in every second period of altPeriod
        double altPeriod = 0.0;    // [s]; not positive: no alternation
        Vector3 waist = Vector3(0.0, 0.0, 0.8);
        Vector3 rightFoot = Vector3(0.0, -0.1, 0.0);
        Vector3 leftFoot = Vector3(0.0, 0.1, 0.0);
        Vector3 otherBase = Vector3(0.0, 0.0, 0.8); // pose of a base that is no foot
        Vector3 rpy = Vector3::Zero();              // attitude of the base (and so the body)
        Vector3 zmp = Vector3::Zero();
        std::array<double, kProviderJoints> q{};    // joints not driven by the leg IK
        uint8_t freeJoints = 0;    // bit j: joint j left free
        bool legIk = true;         // legs follow the waist (and its translation)
        bool zmpAbsent = false;
        bool seekFails = false;
        double reach = 0.0;        // [m]; positive: a waist translation longer than this
        bool seekFailsBeyondReach = false; // fails the seek
        bool zmpAbsentBeyondReach = false; // takes the desired ZMP away
        int numEntries = -1;       // joint entries given; negative: one per joint
    };

    FuzzPoseProvider(const FuzzRobot& robot, double begin, double end, std::vector<Key> keys)
        : robot_{robot.waist, robot.rightFoot, robot.leftFoot, robot.rightLegJoint,
                 robot.leftLegJoint},
          begin_(begin), end_(end), keys_(std::move(keys))
    {
        locate(0.0, Vector3::Zero());
    }

    bool anySeekFailed = false; // record only; never read for an answer

    double beginTime() const override { return begin_; }
    double endTime() const override { return end_; }

    bool seek(double time, int waistLinkIndex, const Vector3& translation) override
    {
        // The translation moves the waist link only; the provider knows one waist.
        const bool ok = locate(time, waistLinkIndex == robot_.waist ? translation
                                                                    : Vector3::Zero());
        if (!ok) anySeekFailed = true;
        return ok;
    }
    bool seek(double time) override { return seek(time, robot_.waist, Vector3::Zero()); }

    int baseLinkIndex() const override { return base_; }

    bool getBaseLinkPosition(Vector3& p, Matrix3& R) const override
    {
        if (base_ < 0) return false; // fixes no link: leave p and R as they are
        if (base_ == robot_.rightFoot) {
            p = rightFoot_;
        } else if (base_ == robot_.leftFoot) {
            p = leftFoot_;
        } else if (base_ == robot_.waist) {
            p = waist_;
        } else {
            p = otherBase_;
        }
        R = attitude_;
        return true;
    }

    void getJointPositions(std::vector<boost::optional<double>>& out) const override
    {
        const Key& k = keys_[key_];
        const int n = k.numEntries < 0 ? kProviderJoints : k.numEntries;
        out.assign(static_cast<std::size_t>(n), boost::none);
        for (int j = 0; j < n; ++j) {
            if (j < kProviderJoints && !((k.freeJoints >> j) & 1)) out[j] = q_[j];
        }
    }

    boost::optional<Vector3> zmp() const override
    {
        if (keys_[key_].zmpAbsent || (keys_[key_].zmpAbsentBeyondReach && beyondReach_)) {
            return boost::none;
        }
        return zmp_;
    }

private:
    struct Indices {
        int waist, rightFoot, leftFoot, rightLegJoint, leftLegJoint;
    };

    // Sets every answer from (time, translation); true when the seek succeeds.
    bool locate(double time, const Vector3& translation)
    {
        // u: position among the keys, 0 … numKeys − 1; 0 for any time that gives no number.
        const int last = static_cast<int>(keys_.size()) - 1;
        double u = 0.0;
        const double span = end_ - begin_;
        if (last > 0 && span > 0.0 && std::isfinite(span)) {
            u = (time - begin_) / span * last;
            if (!(u >= 0.0)) u = 0.0;
            if (u > last) u = last;
        }
        key_ = std::min(static_cast<int>(u), last);
        const int next = std::min(key_ + 1, last);
        const double s = u - key_;
        const Key& a = keys_[key_];
        const Key& b = keys_[next];
        auto mix = [s](const auto& x, const auto& y) { return ((1.0 - s) * x + s * y).eval(); };
        auto mixValue = [s](double x, double y) { return (1.0 - s) * x + s * y; };

        base_ = a.baseLink;
        if (a.altPeriod > 0.0) {
            const double phase = std::floor(time / a.altPeriod);
            if (std::isfinite(phase) && std::fmod(phase, 2.0) != 0.0) base_ = a.altBaseLink;
        }
        waist_ = mix(a.waist, b.waist) + translation;
        rightFoot_ = mix(a.rightFoot, b.rightFoot);
        leftFoot_ = mix(a.leftFoot, b.leftFoot);
        otherBase_ = mix(a.otherBase, b.otherBase);
        attitude_ = rotationFromRpy(mix(a.rpy, b.rpy));
        zmp_ = mix(a.zmp, b.zmp);
        for (int j = 0; j < kProviderJoints; ++j) q_[j] = mixValue(a.q[j], b.q[j]);
        if (a.legIk) {
            // Feet where the key puts them, waist at its (translated) place.
            const Vector3 r = attitude_.transpose() * (rightFoot_ - waist_);
            const Vector3 l = attitude_.transpose() * (leftFoot_ - waist_);
            for (int i = 0; i < 3; ++i) {
                q_[robot_.rightLegJoint + i] = r[i];
                q_[robot_.leftLegJoint + i] = l[i];
            }
        }
        beyondReach_ = a.reach > 0.0 && translation.norm() > a.reach;
        return !(a.seekFails || (a.seekFailsBeyondReach && beyondReach_));
    }

    Indices robot_;
    double begin_, end_;
    std::vector<Key> keys_;
    int key_ = 0;
    int base_ = 0;
    bool beyondReach_ = false;
    Vector3 waist_, rightFoot_, leftFoot_, otherBase_, zmp_;
    Matrix3 attitude_;
    std::array<double, kProviderJoints> q_{};
};

// The base link a key names: mostly a foot, else none, another link or an index outside
// any body.
inline int pickBaseLink(ByteReader& in, const FuzzRobot& robot)
{
    const uint8_t sel = in.u8();
    if (sel < 128) return robot.rightFoot;
    if (sel < 176) return robot.leftFoot;
    switch (sel % 10) {
    case 0: return -1;
    case 1: return robot.waist;
    case 2: return robot.rightArm;
    case 3: return robot.body->numLinks();
    case 4: return INT_MAX;
    case 5: return INT_MIN;
    case 6: return -2;
    case 7: return 1;
    case 8: return robot.leftFoot;
    default: return in.s32();
    }
}

inline FuzzPoseProvider::Key pickKey(ByteReader& in, const FuzzRobot& robot)
{
    FuzzPoseProvider::Key k;
    k.baseLink = pickBaseLink(in, robot);
    const uint8_t alt = in.u8();
    if (alt >= 192) {
        k.altBaseLink = pickBaseLink(in, robot);
        k.altPeriod = pickDouble(in, 0.02, 0.001, 1.0);
    }
    k.waist = pickPosition(in, k.waist, 0.1);
    k.rightFoot = pickPosition(in, k.rightFoot, 0.1);
    k.leftFoot = pickPosition(in, k.leftFoot, 0.1);
    k.otherBase = pickPosition(in, k.otherBase, 0.5);
    const uint8_t turn = in.u8();
    if (turn >= 160) k.rpy = in.unit3() * (turn >= 240 ? 100.0 : 0.5);
    k.zmp = pickPosition(in, k.zmp, 0.1);
    const uint8_t joints = in.u8();
    if (joints >= 128) {
        const double scale = joints >= 240 ? 1e6 : 1.0;
        for (double& q : k.q) q = scale * in.unit();
    }
    const uint8_t flags = in.u8();
    k.legIk = !(flags & 1);
    k.zmpAbsent = (flags & 0x0e) == 0x0e; // one key in eight at random
    k.seekFails = (flags & 0x70) == 0x70;
    if (flags & 0x80) {
        k.freeJoints = in.u8();
        const uint8_t entries = in.u8();
        k.numEntries = entries < 128 ? -1 : static_cast<int>(entries % (kProviderJoints + 3));
        const uint8_t reach = in.u8();
        k.reach = reach >= 128 ? 0.05 : 0.0;
        k.zmpAbsentBeyondReach = reach & 1;
        k.seekFailsBeyondReach = reach & 2;
    }
    return k;
}

// The provider of a case: time span, then the key poses.
inline FuzzPoseProvider pickProvider(ByteReader& in, const FuzzRobot& robot)
{
    const double begin = pickDouble(in, 0.0, -2.0, 2.0);
    const double end = pickDouble(in, 1.0, -1.0, 4.0);
    const int numKeys = 1 + in.u8() % kMaxKeys;
    std::vector<FuzzPoseProvider::Key> keys;
    for (int i = 0; i < numKeys; ++i) keys.push_back(pickKey(in, robot));
    return FuzzPoseProvider(robot, begin, end, std::move(keys));
}

// The whole motion: frame rate, dimensions, every value, bit for bit.
struct MotionSnapshot {
    double frameRate = 0.0;
    int numFrames = 0, numJoints = 0, numLinks = 0, numZmpFrames = 0;
    std::vector<double> values;

    static MotionSnapshot of(const BodyMotion& m)
    {
        MotionSnapshot s;
        s.frameRate = m.frameRate();
        s.numFrames = m.numFrames();
        s.numJoints = m.numJoints();
        s.numLinks = m.numLinks();
        const Vector3Seq& zmp = *m.relativeZmpSeq();
        s.numZmpFrames = zmp.numFrames();
        for (int f = 0; f < s.numFrames; ++f) {
            for (int j = 0; j < s.numJoints; ++j) s.values.push_back(m.jointValueSeq().at(f, j));
            for (int j = 0; j < s.numLinks; ++j) {
                const Affine3& T = m.linkPositionSeq().at(f, j);
                s.values.insert(s.values.end(), T.matrix().data(), T.matrix().data() + 16);
            }
        }
        for (int f = 0; f < s.numZmpFrames; ++f) {
            s.values.insert(s.values.end(), zmp[f].data(), zmp[f].data() + 3);
        }
        return s;
    }

    bool sameAs(const MotionSnapshot& o) const
    {
        return std::memcmp(&frameRate, &o.frameRate, sizeof frameRate) == 0 &&
               numFrames == o.numFrames && numJoints == o.numJoints && numLinks == o.numLinks &&
               numZmpFrames == o.numZmpFrames && values.size() == o.values.size() &&
               (values.empty() ||
                std::memcmp(values.data(), o.values.data(), values.size() * sizeof(double)) == 0);
    }

    bool allFinite() const
    {
        return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
    }
};

// The body's joint values and root link pose, bit for bit.
inline std::vector<double> bodyPose(const Body& body)
{
    std::vector<double> v;
    for (int i = 0; i < body.numJoints(); ++i) v.push_back(body.joint(i)->jointValue);
    const Link* root = body.rootLink();
    v.insert(v.end(), root->position.data(), root->position.data() + 3);
    v.insert(v.end(), root->attitude.data(), root->attitude.data() + 9);
    return v;
}

inline bool samePose(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

struct CaseResult {
    int runs = 0;        // runs of apply performed
    int successes = 0;   // of them, returned true
    int skipped = 0;     // runs skipped for asking too many frames
    std::string failure; // the first property that did not hold; empty when all held
};

// The balancer's parameters of one run, decoded and applied; the values the harness needs
// to bound the run are returned.
struct RunParameters {
    double frameRate = 50.0;     // [frames/s]
    double upper = DBL_MAX;      // time range upper bound as the balancer stores it [s]
    double postFinal = 0.0;      // [s]
    int numIterations = 2;
    bool putAllLinkPositions = true;
};

inline RunParameters setParameters(ByteReader& in, WaistBalancer& balancer)
{
    RunParameters p;
    p.frameRate = pickDouble(in, 50.0, 1.0, 500.0);
    if (in.u8() >= 160) {
        const double lower = pickDouble(in, 0.0, -1.0, 3.0);
        const double upper = pickDouble(in, 2.0, -1.0, 5.0);
        balancer.setTimeRange(lower, upper);
        p.upper = (upper > lower) ? upper : lower;
    } else {
        balancer.setFullTimeRange();
    }
    const double startingMargin = pickDouble(in, 0.0, 0.0, 1.0);
    const double preInitial = pickDouble(in, 0.0, 0.0, 1.0);
    p.postFinal = pickDouble(in, 0.0, 0.0, 1.0);
    balancer.setMargins(startingMargin, preInitial, p.postFinal);
    p.numIterations = pickInt(in, 2, 0, 99);
    const uint8_t bc = in.u8();
    balancer.setBoundaryConditionType(bc < 160 ? 0 : bc < 224 ? 1 : in.s32());
    const int smootherType = pickInt(in, 2, 0, 3);
    balancer.setBoundarySmoother(smootherType, pickDouble(in, 0.5, 0.0, 9.9));
    const bool adjust = in.u8() >= 128;
    balancer.setBoundaryCmAdjustment(adjust, pickDouble(in, 1.0, 0.1, 9.9));
    const uint8_t mode = in.u8();
    balancer.setInitialWaistTrajectoryMode(mode < 128 ? 1 : mode < 224 ? 0 : in.s32());
    balancer.setGravity(pickDouble(in, 9.8, 0.01, 99.99));
    balancer.setDynamicsTimeRatio(pickDouble(in, 1.0, 0.01, 9.99));
    p.putAllLinkPositions = in.u8() < 192;
    return p;
}

// Whether a run would ask for more frames than the harness allows while the balancer would
// still accept the count; the end frame is computed as the run driver does.
inline bool asksTooManyFrames(double providerEnd, const RunParameters& p, double* frames)
{
    double endTime = providerEnd;
    if (endTime > p.upper) endTime = p.upper;
    const double x = (endTime + p.postFinal) * p.frameRate;
    *frames = x;
    return x > kMaxFrames + 0.5 && x < 2147483646.5;
}

// Decodes and runs one fuzz case; never throws for bad data.
inline CaseResult runCase(const uint8_t* data, std::size_t size)
{
    CaseResult result;
    ByteReader in(data, size);
    const FuzzRobot robot = makeFuzzRobot();

    FuzzPoseProvider provider = pickProvider(in, robot);
    const double end = provider.endTime();

    WaistBalancer balancer;
    const uint8_t runFlags = in.u8();
    const int numRuns = 1 + (runFlags & 1);
    BodyPtr smallBody;

    for (int run = 0; run < numRuns; ++run) {
        // A later run may change the body (setBody) or keep the balancer's last one.
        BodyPtr body = robot.body;
        if (run > 0 && (runFlags & 2)) {
            if (!smallBody) smallBody = makeSmallBody();
            body = smallBody;
        }
        if (run == 0 || (runFlags & 6)) balancer.setBody(body);

        // The body's pose before the run: any finite joint values and root pose.
        for (int j = 0; j < body->numJoints(); ++j) body->joint(j)->jointValue = 2.0 * in.unit();
        body->rootLink()->position = in.unit3() + Vector3(0.0, 0.0, 1.0);
        body->rootLink()->attitude = rotationFromRpy(in.unit3().cwiseProduct(Vector3(1.0, 1.0, 4.0)));
        body->calcForwardKinematics(false, false);

        RunParameters p = setParameters(in, balancer);

        // The motion before the run: a few frames of finite values.
        BodyMotion motion;
        motion.setFrameRate(p.frameRate);
        const int nf = in.u8() % 8, nj = in.u8() % 10, nl = in.u8() % 12;
        motion.setDimension(nf, nj, nl, true);
        for (int f = 0; f < nf; ++f) {
            for (int j = 0; j < nj; ++j) motion.jointValueSeq().at(f, j) = f + 0.01 * j;
            for (int j = 0; j < nl; ++j) motion.linkPositionSeq().at(f, j).translation().x() = f - j;
            (*motion.relativeZmpSeq())[f] = Vector3(f, -f, 0.5);
        }

        double frames = 0.0;
        if (asksTooManyFrames(end, p, &frames)) {
            ++result.skipped;
            continue;
        }
        if (p.numIterations > 0) {
            // Frames per iteration; a count the balancer refuses costs nothing.
            const long long perIteration =
                (frames > 0.0 && frames <= kMaxFrames + 1.0) ? static_cast<long long>(frames) + 2
                                                             : 4;
            const long long cap = std::max<long long>(1, kMaxEvaluations / perIteration);
            if (p.numIterations > cap) p.numIterations = static_cast<int>(cap);
        }
        balancer.setNumIterations(p.numIterations);

        const std::vector<double> poseBefore = bodyPose(*body);
        const MotionSnapshot motionBefore = MotionSnapshot::of(motion);
        provider.anySeekFailed = false;

        const bool ok = balancer.apply(&provider, motion, p.putAllLinkPositions);
        ++result.runs;
        if (ok) ++result.successes;

        const std::string which = "run " + std::to_string(run + 1) + ": ";
        if (!samePose(bodyPose(*body), poseBefore)) {
            result.failure = which + "the body's joint values or root pose changed";
            return result;
        }
        const MotionSnapshot motionAfter = MotionSnapshot::of(motion);
        const bool written = !motionAfter.sameAs(motionBefore);
        if (!ok && written && !provider.anySeekFailed) {
            result.failure = which + "apply returned false but changed the motion";
            return result;
        }
        // The outcome is readable: a status and one line of reason exactly when it failed,
        // and a motion written on failure only when a seek of the output failed.
        using Status = WaistBalancer::RunStatus;
        if (ok != (balancer.lastStatus() == Status::Ok) || ok != balancer.lastError().empty() ||
            balancer.lastError().find('\n') != std::string::npos) {
            result.failure = which + "the status or reason does not match the outcome: " +
                             balancer.lastError();
            return result;
        }
        if (!ok && written && balancer.lastStatus() != Status::SeekFailed) {
            result.failure = which + "the motion was written by a run that failed otherwise: " +
                             balancer.lastError();
            return result;
        }
        if (ok || written) {
            if (!motionAfter.allFinite()) {
                result.failure = which + "the motion written holds NaN or infinity";
                return result;
            }
            const int links = p.putAllLinkPositions ? body->numLinks() : 1;
            if (motionAfter.numJoints != body->numJoints() || motionAfter.numLinks != links ||
                motionAfter.numFrames < 3 || motionAfter.numZmpFrames < motionAfter.numFrames) {
                result.failure = which + "the motion written has the wrong dimensions";
                return result;
            }
        }
    }
    return result;
}

}  // namespace vlm::fuzz
