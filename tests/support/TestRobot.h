#pragma once
// A small test robot and pose providers for the waist balancer's tests, benchmarks and fuzz
// target. Header only; world coordinates, z up, SI units (m, kg, s, rad).
//
// The robot: a waist root link that carries most of the mass, two legs of three prismatic
// joints (x, y, z, in this order from the waist) down to a fixed foot, and an arm on a
// revolute joint about y (a swinging mass that makes angular momentum). Every joint offset
// of the legs is zero, so while the waist stays upright the leg's inverse kinematics is
// exact: joint values = foot position − waist position.
//
// TestPoseProvider holds the feet at world poses, fixes one of them as the base link and
// applies the waist translation of a seek: waist = nominal(t) + translation, leg joints
// from the exact inverse kinematics, arm from its own trajectory.
#include <cmath>
#include <functional>
#include <string>
#include <vector>
#include <boost/optional.hpp>
#include "host/Body.h"
#include "host/LinkTraverse.h"
#include "host/PoseProvider.h"

namespace vlm::test {

// Indices of the test robot's links and joints, looked up by name once.
struct TestRobot {
    BodyPtr body;
    int waistLink = -1;
    int rightFootLink = -1;
    int leftFootLink = -1;
    int armLink = -1;
    int rightLegJoint = -1; // joints rightLegJoint + 0, 1, 2 move the right foot along x, y, z
    int leftLegJoint = -1;  // the same for the left foot
    int armJoint = -1;      // revolute about the waist's y axis [rad]

    Link* waist() const { return body->link(waistLink); }
    Link* rightFoot() const { return body->link(rightFootLink); }
    Link* leftFoot() const { return body->link(leftFootLink); }
};

// Masses [kg]: waist 30, per leg 0.5 + 0.5 + 1 (shank) + 1 (foot), arm 3; 41 in total.
// shankMass and armMass [kg] make the legs that stay with the feet, or the arm that swings,
// as heavy as a test needs.
inline TestRobot makeTestRobot(double shankMass = 1.0, double armMass = 3.0)
{
    auto diag = [](double a, double b, double c) {
        return Vector3(a, b, c).asDiagonal().toDenseMatrix();
    };
    BodyBuilder b("test robot");
    b.addLink("WAIST", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 30.0,
              Vector3(0.0, 0.0, 0.1), diag(0.8, 0.6, 0.4));
    for (const char* side : {"R_", "L_"}) {
        const std::string s = side;
        b.addLink(s + "LEG_X", "WAIST", JointType::Prismatic, Vector3::UnitX(), Vector3::Zero(),
                  0.5, Vector3::Zero(), diag(0.002, 0.002, 0.002));
        b.addLink(s + "LEG_Y", s + "LEG_X", JointType::Prismatic, Vector3::UnitY(),
                  Vector3::Zero(), 0.5, Vector3::Zero(), diag(0.002, 0.002, 0.002));
        // The shank sits above the foot: its CM is 0.3 m up from the z joint's link origin.
        b.addLink(s + "LEG_Z", s + "LEG_Y", JointType::Prismatic, Vector3::UnitZ(),
                  Vector3::Zero(), shankMass, Vector3(0.0, 0.0, 0.3), diag(0.03, 0.03, 0.002) * shankMass);
        b.addLink(s + "FOOT", s + "LEG_Z", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(),
                  1.0, Vector3(0.03, 0.0, 0.02), diag(0.002, 0.004, 0.005));
    }
    b.addLink("ARM", "WAIST", JointType::Revolute, Vector3::UnitY(), Vector3(0.0, 0.25, 0.3),
              armMass, Vector3(0.0, 0.0, -0.3), diag(0.01, 0.01, 0.001) * armMass);

    TestRobot r;
    r.body = b.build();
    r.waistLink = r.body->link("WAIST")->index;
    r.rightFootLink = r.body->link("R_FOOT")->index;
    r.leftFootLink = r.body->link("L_FOOT")->index;
    r.armLink = r.body->link("ARM")->index;
    r.rightLegJoint = r.body->joint("R_LEG_X")->jointId;
    r.leftLegJoint = r.body->joint("L_LEG_X")->jointId;
    r.armJoint = r.body->joint("ARM")->jointId;
    return r;
}

// Places `body` at the provider's current pose, as a consumer of the provider does: the
// base link's pose, every joint value it gives (0 where absent), forward kinematics from the
// base link over the whole body. With no base link the root stays where it is.
inline void poseBodyFromProvider(Body& body, const PoseProvider& provider, LinkTraverse& traverse,
                                 std::vector<boost::optional<double>>& q)
{
    const int k = provider.baseLinkIndex();
    Link* base = (k >= 0 && k < body.numLinks()) ? body.link(k) : body.rootLink();
    provider.getBaseLinkPosition(base->position, base->attitude);
    provider.getJointPositions(q);
    for (int j = 0; j < body.numJoints(); ++j) {
        body.joint(j)->jointValue = (j < static_cast<int>(q.size()) && q[j]) ? *q[j] : 0.0;
    }
    traverse.find(base, true, true);
    traverse.calcForwardKinematics(false, false);
}

// The pose provider of the test robot. Every aspect of the pose is a public function of time
// that a test may replace; the defaults stand still at the nominal pose with the right foot
// fixed and the desired ZMP under the nominal pose's CM.
class TestPoseProvider : public PoseProvider {
public:
    explicit TestPoseProvider(const TestRobot& robot, double beginTime = 0.0,
                              double endTime = 2.0)
        : begin(beginTime), end(endTime), robot_(robot), model_(makeTestRobot())
    {
        nominalWaist = [](double) { return Vector3(0.0, 0.0, 0.8); };
        armAngle = [](double) { return 0.0; };
        rightFootAt = [](double) { return Vector3(0.0, -0.1, 0.0); };
        leftFootAt = [](double) { return Vector3(0.0, 0.1, 0.0); };
        const int rightFoot = robot.rightFootLink;
        baseLinkAt = [rightFoot](double) { return rightFoot; };
        desiredZmp = [this](double t) -> boost::optional<Vector3> {
            const Vector3 c = nominalCm(t);
            return Vector3(c.x(), c.y(), 0.0);
        };
    }
    // The default desired ZMP refers to this object.
    TestPoseProvider(const TestPoseProvider&) = delete;
    TestPoseProvider& operator=(const TestPoseProvider&) = delete;

    // Configuration.
    double begin;                                        // [s]
    double end;                                          // [s]
    std::function<Vector3(double t)> nominalWaist;       // waist position, world [m]
    std::function<double(double t)> armAngle;            // [rad]
    std::function<Vector3(double t)> rightFootAt;        // world [m], attitude identity
    std::function<Vector3(double t)> leftFootAt;         // world [m], attitude identity
    std::function<int(double t)> baseLinkAt;             // link index; negative for none
    std::function<boost::optional<Vector3>(double t)> desiredZmp; // world [m]
    std::function<bool(double t)> seekSucceeds;          // empty: every seek succeeds
    bool applyWaistTranslation = true; // false: the waist ignores the translation of a seek
    int numJointEntries = -1;          // entries getJointPositions gives; negative: all
    std::vector<int> freeJoints;       // joints left free (empty entries)

    // Record of the seeks.
    int numSeeks = 0;
    double lastSeekTime = 0.0;                 // [s]
    Vector3 lastTranslation = Vector3::Zero(); // [m]
    std::vector<double>* seekLog = nullptr;    // when set, every sought time is appended

    // Time of the current pose [s], and the waist position it puts the waist at.
    double time() const { return time_; }
    const Vector3& waist() const { return waist_; }

    // CM of the nominal pose at time t (no waist translation), world [m].
    Vector3 nominalCm(double t) const { return cmOfPose(t, Vector3::Zero()); }
    // CM of the pose at time t with the waist translated by `translation`, world [m].
    Vector3 cmOfPose(double t, const Vector3& translation) const
    {
        const Vector3 w = nominalWaist(t) + translation;
        Body& m = *model_.body;
        m.rootLink()->position = w;
        m.rootLink()->attitude.setIdentity();
        setLegJoints(m, model_.rightLegJoint, rightFootAt(t) - w);
        setLegJoints(m, model_.leftLegJoint, leftFootAt(t) - w);
        m.joint(model_.armJoint)->jointValue = armAngle(t);
        m.calcForwardKinematics(false, false);
        return m.calcCM();
    }

    double beginTime() const override { return begin; }
    double endTime() const override { return end; }

    bool seek(double t, int waistLinkIndex, const Vector3& waistTranslation) override
    {
        ++numSeeks;
        lastSeekTime = t;
        lastTranslation = waistTranslation;
        if (seekLog) seekLog->push_back(t);
        time_ = t;
        waist_ = nominalWaist(t);
        if (applyWaistTranslation && waistLinkIndex == robot_.waistLink) {
            waist_ += waistTranslation;
        }
        return seekSucceeds ? seekSucceeds(t) : true;
    }
    bool seek(double t) override { return seek(t, robot_.waistLink, Vector3::Zero()); }

    int baseLinkIndex() const override { return baseLinkAt(time_); }

    bool getBaseLinkPosition(Vector3& p, Matrix3& R) const override
    {
        const int k = baseLinkIndex();
        if (k == robot_.rightFootLink) {
            p = rightFootAt(time_);
        } else if (k == robot_.leftFootLink) {
            p = leftFootAt(time_);
        } else if (k == robot_.waistLink) {
            p = waist_;
        } else {
            return false; // fixes no link of the robot: leave p and R as they are
        }
        R.setIdentity();
        return true;
    }

    void getJointPositions(std::vector<boost::optional<double>>& q) const override
    {
        const int n = robot_.body->numJoints();
        q.assign(n, boost::none);
        const Vector3 r = rightFootAt(time_) - waist_;
        const Vector3 l = leftFootAt(time_) - waist_;
        for (int i = 0; i < 3; ++i) {
            q[robot_.rightLegJoint + i] = r[i];
            q[robot_.leftLegJoint + i] = l[i];
        }
        q[robot_.armJoint] = armAngle(time_);
        for (int j : freeJoints) q[j] = boost::none;
        if (numJointEntries >= 0 && numJointEntries < n) q.resize(numJointEntries);
    }

    boost::optional<Vector3> zmp() const override { return desiredZmp(time_); }

private:
    static void setLegJoints(Body& m, int firstJoint, const Vector3& q)
    {
        for (int i = 0; i < 3; ++i) m.joint(firstJoint + i)->jointValue = q[i];
    }

    TestRobot robot_; // the robot being posed (shares its body)
    TestRobot model_; // a private copy of the robot for the CM of a pose
    double time_ = 0.0;
    Vector3 waist_ = Vector3(0.0, 0.0, 0.8);
};

// The balancing scenario: over [0, duration] the nominal waist sways sideways by
// `amplitude` and back, y(t) = amplitude·sin²(π t / duration), while the arm swings twice,
// θ(t) = armSwing·sin²(2π t / duration). Both start and end at rest. The desired ZMP lies
// under the CM of the nominal pose (a statically balanced plan), so the unfiltered motion
// misses it by the dynamic part, about (CM height / g) × CM acceleration.
inline void setSway(TestPoseProvider& p, double duration = 2.0, double amplitude = 0.03,
                    double armSwing = 0.4)
{
    const double pi = 3.14159265358979323846;
    p.begin = 0.0;
    p.end = duration;
    p.nominalWaist = [=](double t) {
        const double s = std::sin(pi * t / duration);
        return Vector3(0.0, amplitude * s * s, 0.8);
    };
    p.armAngle = [=](double t) {
        const double s = std::sin(2.0 * pi * t / duration);
        return armSwing * s * s;
    };
}

}  // namespace vlm::test
