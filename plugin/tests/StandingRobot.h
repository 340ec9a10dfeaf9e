#pragma once
// A small robot that stands still on one foot, and a pose provider that holds it there with
// the desired ZMP under its CM, so that a balancer run has nothing to correct and succeeds.
// World coordinates, z up, SI units.
#include <vector>
#include <boost/optional.hpp>
#include "host/Body.h"
#include "host/PoseProvider.h"

namespace vlm::test {

struct StandingRobot {
    BodyPtr body;
    int footLink = -1;
    double armAngle = 0.3; // [rad], held constant
    Vector3 cm;            // CM of the standing pose, world [m]
};

// Waist (root) 20 kg, a rigid leg down to a foot 0.8 m below it, and an arm on a revolute
// joint about y, held forward so the CM is not right above the foot.
inline StandingRobot makeStandingRobot()
{
    const Matrix3 inertia = Vector3(0.1, 0.1, 0.05).asDiagonal();
    BodyBuilder b("standing robot");
    b.addLink("WAIST", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 20.0,
              Vector3(0.0, 0.0, 0.1), inertia);
    b.addLink("FOOT", "WAIST", JointType::Fixed, Vector3::UnitZ(), Vector3(0.0, 0.0, -0.8), 2.0,
              Vector3(0.03, 0.0, 0.02), 0.1 * inertia);
    b.addLink("ARM", "WAIST", JointType::Revolute, Vector3::UnitY(), Vector3(0.0, 0.2, 0.3), 2.0,
              Vector3(0.0, 0.0, -0.25), 0.1 * inertia);
    StandingRobot r;
    r.body = b.build();
    r.footLink = r.body->link("FOOT")->index;

    // The standing pose: foot at the origin, so the waist is 0.8 m above it.
    r.body->rootLink()->position = Vector3(0.0, 0.0, 0.8);
    r.body->rootLink()->attitude.setIdentity();
    r.body->joint(0)->jointValue = r.armAngle;
    r.body->calcForwardKinematics();
    r.cm = r.body->calcCM();
    return r;
}

// Holds the standing pose at every time in [beginTime, endTime] with the foot fixed at the
// origin; waist translations are ignored (the leg is rigid).
class StandingPoseProvider : public PoseProvider {
public:
    StandingPoseProvider(const StandingRobot& robot, double beginTime, double endTime)
        : begin_(beginTime), end_(endTime), robot_(robot)
    {
    }

    double beginTime() const override { return begin_; }
    double endTime() const override { return end_; }
    bool seek(double time, int, const Vector3&) override { return seek(time); }
    bool seek(double) override { return true; }
    int baseLinkIndex() const override { return robot_.footLink; }
    bool getBaseLinkPosition(Vector3& p, Matrix3& R) const override
    {
        p.setZero();
        R.setIdentity();
        return true;
    }
    void getJointPositions(std::vector<boost::optional<double>>& q) const override
    {
        q.assign(static_cast<std::size_t>(robot_.body->numJoints()), robot_.armAngle);
    }
    boost::optional<Vector3> zmp() const override
    {
        return Vector3(robot_.cm.x(), robot_.cm.y(), 0.0);
    }

private:
    double begin_, end_; // [s]
    const StandingRobot& robot_;
};

}  // namespace vlm::test
