#include "host/ZmpAnalysis.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include "host/EigenUtil.h"
#include "host/FrameShares.h"

namespace vlm {

void setMotionFrameState(Body& body, const BodyMotion& motion, int f, int firstFrame, int lastFrame)
{
    // The frames the stencil may read: firstFrame … lastFrame of the motion.
    firstFrame = std::max(firstFrame, 0);
    lastFrame = lastFrame < 0 ? motion.numFrames() - 1 : std::min(lastFrame, motion.numFrames() - 1);
    const int numFrames = lastFrame - firstFrame + 1;
    const double h = 1.0 / motion.frameRate();
    // Centre of the stencil: f itself inside the range, its interior neighbour at the ends.
    const int c = numFrames >= 3 ? std::clamp(f, firstFrame + 1, lastFrame - 1) : firstFrame;
    const int a = numFrames >= 3 ? c - 1 : firstFrame, b = numFrames >= 3 ? c + 1 : firstFrame + 1;
    const double span = (b - a) * h;
    const double hh = numFrames >= 3 ? 1.0 / (h * h) : 0.0; // no acceleration from two frames
    const double shift = (f - (numFrames >= 3 ? c : f)) * h; // [s] from the centre to frame f

    const auto& q = motion.jointValueSeq();
    const int nJ = std::min(body.numJoints(), motion.numJoints());
    for (int j = 0; j < nJ; ++j) {
        Link* joint = body.joint(j);
        const double qa = q.at(a, j), qc = q.at(c, j), qb = q.at(b, j);
        joint->jointValue = q.at(f, j);
        joint->jointAcceleration = numFrames >= 3 ? (qb - 2.0 * qc + qa) * hh : 0.0;
        joint->jointVelocity = (qb - qa) / span + shift * joint->jointAcceleration;
    }

    const Affine3& Ta = motion.linkPositionSeq().at(a, 0);
    const Affine3& Tc = motion.linkPositionSeq().at(c, 0);
    const Affine3& Tb = motion.linkPositionSeq().at(b, 0);
    const Affine3& Tf = motion.linkPositionSeq().at(f, 0);
    Link* root = body.rootLink();
    root->position = Tf.translation();
    root->attitude = Tf.linear();
    if (numFrames >= 3) {
        root->linearAcceleration = (Tb.translation() - 2.0 * Tc.translation() + Ta.translation()) * hh;
        // World rotation steps a → c and c → b as rotation vectors per second.
        const Vector3 wMinus = omegaFromRot(Tc.linear() * Ta.linear().transpose()) / h;
        const Vector3 wPlus = omegaFromRot(Tb.linear() * Tc.linear().transpose()) / h;
        root->angularAcceleration = (wPlus - wMinus) / h;
        root->angularVelocity = 0.5 * (wPlus + wMinus) + shift * root->angularAcceleration;
    } else {
        root->linearAcceleration.setZero();
        root->angularAcceleration.setZero();
        root->angularVelocity = omegaFromRot(Tb.linear() * Ta.linear().transpose()) / span;
    }
    root->linearVelocity = (Tb.translation() - Ta.translation()) / span + shift * root->linearAcceleration;
    body.calcForwardKinematics(true, true);
}

void calcMomentumDerivative(const Body& body, Vector3& dP, Vector3& dL)
{
    dP.setZero();
    dL.setZero();
    const int n = body.numLinks();
    for (int i = 0; i < n; ++i) {
        const Link& l = *body.link(i);
        if (l.mass == 0.0 && l.inertia.isZero(0.0)) continue;
        const Vector3 r = l.attitude * l.localCm; // link origin to its CM, world
        const Vector3 cm = l.position + r;
        // a_c = a + ω̇ × r + ω × (ω × r)
        const Vector3 ac = l.linearAcceleration + l.angularAcceleration.cross(r) +
                           l.angularVelocity.cross(l.angularVelocity.cross(r));
        const Vector3 f = l.mass * ac;
        const Matrix3 I = l.attitude * l.inertia * l.attitude.transpose(); // world, about the CM
        dP += f;
        dL += cm.cross(f) + I * l.angularAcceleration + l.angularVelocity.cross(I * l.angularVelocity);
    }
}

namespace {

// Frames from … to of calcMotionZmp into entries from − out.firstFrame on.
void motionZmpRange(Body& body, const BodyMotion& motion, int from, int to, double mg,
                    double zmpHeight, MotionZmp& out)
{
    Vector3 dP, dL;
    for (int f = from; f <= to; ++f) {
        setMotionFrameState(body, motion, f);
        calcMomentumDerivative(body, dP, dL);
        const Vector3 c = body.calcCM();
        const double fz = mg + dP.z();
        Vector3 z(c.x(), c.y(), zmpHeight);
        if (fz > 0.0) {
            z.x() = (mg * c.x() + zmpHeight * dP.x() - dL.y()) / fz;
            z.y() = (mg * c.y() + zmpHeight * dP.y() + dL.x()) / fz;
        }
        const std::size_t i = static_cast<std::size_t>(f - out.firstFrame);
        out.zmp[i] = z;
        out.cm[i] = c;
        out.force[i] = fz;
    }
}

}  // namespace

MotionZmp calcMotionZmp(Body& body, const BodyMotion& motion, int fromFrame, int toFrame,
                        double gravity, double zmpHeight, int numThreads)
{
    MotionZmp out;
    const int numFrames = motion.numFrames();
    if (numFrames < 2 || motion.numLinks() < 1 || !(motion.frameRate() > 0.0)) return out;
    fromFrame = std::max(fromFrame, 0);
    toFrame = std::min(toFrame, numFrames - 1);
    if (toFrame < fromFrame) return out;

    const double mg = body.totalMass() * gravity;
    const int count = toFrame - fromFrame + 1;
    out.firstFrame = fromFrame;
    out.zmp.resize(static_cast<std::size_t>(count));
    out.cm.resize(static_cast<std::size_t>(count));
    out.force.resize(static_cast<std::size_t>(count));

    // Threads only where each gets enough frames to pay for its start and its copy of the body.
    // The caller's body takes the last share, so that it is left at the last frame as on one thread.
    const FrameShares shares = splitFrames(fromFrame, toFrame, numThreads, 8192);
    std::vector<BodyPtr> copies;
    for (int k = 0; k + 1 < shares.shares; ++k) {
        copies.push_back(body.clone());
        if (!copies.back()) return calcMotionZmp(body, motion, fromFrame, toFrame, gravity, zmpHeight, 1);
    }
    runShares(shares, [&](int k) {
        Body& posed = k + 1 < shares.shares ? *copies[static_cast<std::size_t>(k)] : body;
        motionZmpRange(posed, motion, shares.begin(k), shares.end(k), mg, zmpHeight, out);
    });
    return out;
}

namespace {

using Point2 = Eigen::Vector2d;

double cross(const Point2& o, const Point2& a, const Point2& b)
{
    return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
}

double distanceToSegment(const Point2& p, const Point2& a, const Point2& b)
{
    const Point2 ab = b - a;
    const double len2 = ab.squaredNorm();
    const double s = len2 > 0.0 ? std::clamp((p - a).dot(ab) / len2, 0.0, 1.0) : 0.0;
    return (a + s * ab - p).norm();
}

}  // namespace

int supportHull(const Vector3* points, int n, Vector3* hull)
{
    n = std::min(n, kMaxSupportPoints);
    if (n <= 0) return 0;
    std::array<const Vector3*, kMaxSupportPoints> pts;
    for (int i = 0; i < n; ++i) pts[i] = &points[i];
    std::sort(pts.begin(), pts.begin() + n, [](const Vector3* a, const Vector3* b) {
        return a->x() < b->x() || (a->x() == b->x() && a->y() < b->y());
    });
    auto turn = [](const Vector3& o, const Vector3& a, const Vector3& b) {
        return cross(o.head<2>(), a.head<2>(), b.head<2>());
    };
    // Andrew's monotone chain: the lower hull, then the upper one.
    std::array<const Vector3*, 2 * kMaxSupportPoints> h;
    int k = 0;
    for (int i = 0; i < n; ++i) {
        while (k >= 2 && turn(*h[k - 2], *h[k - 1], *pts[i]) <= 0.0) --k;
        h[k++] = pts[i];
    }
    for (int i = n - 2, lower = k + 1; i >= 0; --i) {
        while (k >= lower && turn(*h[k - 2], *h[k - 1], *pts[i]) <= 0.0) --k;
        h[k++] = pts[i];
    }
    if (k > 1) --k; // the last vertex repeats the first
    for (int i = 0; i < k; ++i) hull[i] = *h[i];
    return k;
}

double signedDistanceToSupportHull(const Vector3& p3, const Vector3* points, int n)
{
    n = std::min(n, kMaxSupportPoints);
    if (n <= 0) return -std::numeric_limits<double>::infinity();
    std::array<Vector3, kMaxSupportPoints> corners;
    const int k = supportHull(points, n, corners.data());
    std::array<Point2, kMaxSupportPoints> hull;
    for (int i = 0; i < k; ++i) hull[i] = corners[i].head<2>();
    const Point2 p = p3.head<2>();
    if (k == 1) return -(hull[0] - p).norm();
    double dist = std::numeric_limits<double>::infinity();
    bool inside = k >= 3;
    for (int i = 0; i < k; ++i) {
        const Point2& a = hull[i];
        const Point2& b = hull[(i + 1) % k];
        dist = std::min(dist, distanceToSegment(p, a, b));
        if (cross(a, b, p) < 0.0) inside = false;
    }
    return inside ? dist : -dist;
}

}  // namespace vlm
