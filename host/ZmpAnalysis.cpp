#include "host/ZmpAnalysis.h"
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <limits>
#include <type_traits>
#include "host/EigenUtil.h"
#include "host/FrameLanes.h"
#include "host/FrameShares.h"
#include "host/KernelVariant.h"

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
    // An end frame of four frames or more: its acceleration extrapolated from those of the two
    // frames next to it, 2·q̈[c] − q̈[d] (d the frame after c, inward), the one-sided second
    // difference (2q₀ − 5q₁ + 4q₂ − q₃)/h², of second order as the centred one is.
    const bool extrapolate = numFrames >= 4 && f != c;
    const int d = c + (c - f);

    const auto& q = motion.jointValueSeq();
    const int nJ = std::min(body.numJoints(), motion.numJoints());
    for (int j = 0; j < nJ; ++j) {
        Link* joint = body.joint(j);
        const double qa = q.at(a, j), qc = q.at(c, j), qb = q.at(b, j);
        const double ddqc = numFrames >= 3 ? (qb - 2.0 * qc + qa) * hh : 0.0;
        joint->jointValue = q.at(f, j);
        joint->jointVelocity = (qb - qa) / span + shift * ddqc;
        joint->jointAcceleration =
            extrapolate ? 2.0 * ddqc - (q.at(d + 1, j) - 2.0 * q.at(d, j) + q.at(d - 1, j)) * hh : ddqc;
    }

    const Affine3& Ta = motion.linkPositionSeq().at(a, 0);
    const Affine3& Tc = motion.linkPositionSeq().at(c, 0);
    const Affine3& Tb = motion.linkPositionSeq().at(b, 0);
    const Affine3& Tf = motion.linkPositionSeq().at(f, 0);
    Link* root = body.rootLink();
    root->position = Tf.translation();
    root->attitude = Tf.linear();
    if (numFrames >= 3) {
        const Vector3 ac = (Tb.translation() - 2.0 * Tc.translation() + Ta.translation()) * hh;
        // World rotation steps a → c and c → b as rotation vectors per second.
        const Vector3 wMinus = omegaFromRot(Tc.linear() * Ta.linear().transpose()) / h;
        const Vector3 wPlus = omegaFromRot(Tb.linear() * Tc.linear().transpose()) / h;
        const Vector3 dwc = (wPlus - wMinus) / h;
        root->linearVelocity = (Tb.translation() - Ta.translation()) / span + shift * ac;
        root->angularVelocity = 0.5 * (wPlus + wMinus) + shift * dwc;
        root->linearAcceleration = ac;
        root->angularAcceleration = dwc;
        if (extrapolate) {
            // Frame d's rotation steps: one is c's (c → d or d → c), the other one further in.
            const Affine3& Td = motion.linkPositionSeq().at(d, 0);
            const Affine3& Tdb = motion.linkPositionSeq().at(d + 1, 0);
            const Affine3& Tda = motion.linkPositionSeq().at(d - 1, 0);
            const Vector3 dwd = d > c ? Vector3((omegaFromRot(Tdb.linear() * Td.linear().transpose()) / h - wPlus) / h)
                                      : Vector3((wMinus - omegaFromRot(Td.linear() * Tda.linear().transpose()) / h) / h);
            root->linearAcceleration = 2.0 * ac - (Tdb.translation() - 2.0 * Td.translation() + Tda.translation()) * hh;
            root->angularAcceleration = 2.0 * dwc - dwd;
        }
    } else {
        root->linearAcceleration.setZero();
        root->angularAcceleration.setZero();
        root->angularVelocity = omegaFromRot(Tb.linear() * Ta.linear().transpose()) / span;
        root->linearVelocity = (Tb.translation() - Ta.translation()) / span;
    }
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

// What every share of a motion's frames reads: the body's plan, the constants, the outputs.
struct ZmpJob {
    const Body& body;
    const BodyMotion& motion;
    const lanes::LanePlan& plan;
    double mg;        // M·g [N]
    double zmpHeight; // [m]
    MotionZmp& out;
    int last;         // the last frame of the range
};

// A number that counts the arithmetic done on it: one lane's operations, for
// motionZmpOperationsPerFrame.
struct Counted {
    double x;
    double& operator[](int) { return x; }
    double operator[](int) const { return x; }
};
thread_local OperationCount counted;
inline double value(const Counted& a) { return a.x; }
inline double value(double a) { return a; }
template <class A, class B>
using IfCounted = std::enable_if_t<std::is_same_v<A, Counted> || std::is_same_v<B, Counted>, Counted>;
template <class A, class B>
IfCounted<A, B> operator+(const A& a, const B& b) { ++counted.additions; return {value(a) + value(b)}; }
template <class A, class B>
IfCounted<A, B> operator-(const A& a, const B& b) { ++counted.additions; return {value(a) - value(b)}; }
template <class A, class B>
IfCounted<A, B> operator*(const A& a, const B& b) { ++counted.multiplications; return {value(a) * value(b)}; }
template <class A, class B>
IfCounted<A, B> operator/(const A& a, const B& b) { ++counted.divisions; return {value(a) / value(b)}; }
inline bool operator>(const Counted& a, const Counted& b) { ++counted.additions; return a.x > b.x; }
inline bool operator>=(const Counted& a, const Counted& b) { ++counted.additions; return a.x >= b.x; }

}  // namespace

namespace lanes {
// The sines and cosines counted too: their reduction and polynomials (the bit operations that
// pick the quadrant are not arithmetic).
inline void sinCosLanes(const Counted* angles, Counted* sines, Counted* cosines, int n)
{
    for (int i = 0; i < n; ++i) {
        Counted shifted, sinY, cosY;
        kernels::sinCosOfReduced(angles[i], shifted, sinY, cosY);
        kernels::sinCos(&angles[i].x, &sines[i].x, &cosines[i].x, 1);
    }
}
}  // namespace lanes

namespace {

// setMotionFrameState's stencil over the whole motion: velocities from two frames and more,
// accelerations from three and more.
struct Stencil {
    explicit Stencil(const BodyMotion& motion)
        : numFrames(motion.numFrames()), three(numFrames >= 3), h(1.0 / motion.frameRate()),
          span((three ? 2 : 1) * h), perH(1.0 / h), perSpan(1.0 / span), hh(three ? 1.0 / (h * h) : 0.0)
    {
    }
    // Centre of the stencil of frame f: f itself inside the motion, its interior neighbour at
    // the ends.
    int centre(int f) const { return three ? std::clamp(f, 1, numFrames - 2) : 0; }
    int before(int c) const { return three ? c - 1 : 0; }
    int after(int c) const { return three ? c + 1 : 1; }

    int numFrames;
    bool three;
    double h, span, perH, perSpan, hh; // [s], [s], [1/s], [1/s], [1/s²]
};

// A share's scratch, allocated once for all its frames.
template <class V>
struct ZmpScratch {
    ZmpScratch(const lanes::LanePlan& plan, int W)
        : states(static_cast<std::size_t>(plan.numSlots)), q(static_cast<std::size_t>(plan.numJoints)),
          dq(q.size()), ddq(q.size()), angles(plan.trigs.size()), sines(angles.size()),
          cosines(angles.size()), gathered(4 * q.size() * static_cast<std::size_t>(W)),
          turns(2 * 3 * static_cast<std::size_t>(W))
    {
    }
    lanes::LaneArray<lanes::LinkLanes<V>> states;
    lanes::LaneArray<V> q, dq, ddq, angles, sines, cosines;
    std::vector<double> gathered; // per joint the lanes' values at the frames a, c, b and f
    std::vector<double> turns;    // 2·W rotation steps of the root [rad/s], by lane
    int nextTurn = -1;            // the step the second half of `turns` begins with
};

// The root's rotation steps ω(k) = omegaFromRot(R[k + 1]·R[k]ᵀ)/h as rotation vectors per
// second, for the W steps k = first … first + W − 1, into turns[3·i …] from i = 0 on; those past
// the motion's last step are not read.
template <class V, int W>
VLM_KERNEL_INLINE void rootTurns(const BodyMotion& motion, const Stencil& st, int first, double* turns)
{
    // The attitudes R[first] … R[first + W] side by side, by coefficient (column-major).
    const MultiAffine3Seq& T = motion.linkPositionSeq();
    constexpr int n = W + 1;
    double attitudes[9 * n];
    for (int r = 0; r < n; ++r) {
        const Matrix3 R = T.at(std::min(first + r, st.numFrames - 1), 0).linear();
        for (int i = 0; i < 9; ++i) attitudes[i * n + r] = R.data()[i];
    }
    V A[9], B[9], rel[9]; // rel = A·Bᵀ = R[k + 1]·R[k]ᵀ
    for (int i = 0; i < 9; ++i) {
        B[i] = lanes::loadLanes<V>(attitudes + i * n);
        A[i] = lanes::loadLanes<V>(attitudes + i * n + 1);
    }
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) rel[i + 3 * j] = A[i] * B[j] + A[i + 3] * B[j + 3] + A[i + 6] * B[j + 6];
    }
    V w[3];
    const auto usable = lanes::rotationVector(rel, w);
    for (int l = 0; l < W; ++l) {
        Vector3 turn(lanes::getLane(w[0], l), lanes::getLane(w[1], l), lanes::getLane(w[2], l));
        if (!lanes::isLaneSet(usable, l)) {
            // A turn of 120° and more between two frames: the general extraction.
            Matrix3 R;
            for (int i = 0; i < 9; ++i) R.data()[i] = lanes::getLane(rel[i], l);
            turn = omegaFromRot(R);
        }
        for (int i = 0; i < 3; ++i) turns[3 * l + i] = turn[i] * st.perH;
    }
}

// The W frames from f0 on (lanes beyond the range's last frame repeat it): every joint's and
// the root's state by setMotionFrameState's stencil, forward kinematics of poses, angular
// velocities and accelerations, the momentum rates, the CM and the ZMP.
template <class V, int W>
VLM_KERNEL_INLINE void zmpOfGroup(const ZmpJob& job, ZmpScratch<V>& s, int f0)
{
    const lanes::LanePlan& plan = job.plan;
    const BodyMotion& motion = job.motion;
    const Stencil st(motion);
    int frame[W], centre[W];
    V shift{}; // [s] from the centre to the frame
    for (int l = 0; l < W; ++l) {
        frame[l] = std::min(f0 + l, job.last);
        centre[l] = st.centre(frame[l]);
        lanes::setLane(shift, l, (frame[l] - (st.three ? centre[l] : frame[l])) * st.h);
    }

    // Joints the motion gives, by the stencil; the others as the body holds them; mimic joints
    // from their masters.
    const MultiValueSeq& qs = motion.jointValueSeq();
    const int nJ = std::min(plan.numJoints, motion.numJoints());
    const std::size_t w = static_cast<std::size_t>(W);
    // Per joint the lanes' values at the frames a, c, b and f: inside the motion (every lane's
    // stencil centred on its own frame) the rows f0 − 1 … f0 + W side by side, read three times
    // shifted by a frame; at its ends and past the range's last frame, each lane's own rows.
    const bool inside = st.three && f0 >= 1 && f0 + W - 1 <= std::min(job.last, st.numFrames - 2);
    const std::size_t stride = inside ? w + 2 : 4 * w; // doubles per joint in `gathered`
    if (nJ == 0) {
        // No joint values to read (a motion's rows are then empty).
    } else if (inside) {
        for (int r = 0; r < W + 2; ++r) {
            const double* row = &qs.at(f0 - 1 + r, 0);
            double* g = s.gathered.data() + static_cast<std::size_t>(r);
            for (int j = 0; j < nJ; ++j, g += stride) *g = row[j];
        }
    } else {
        for (int l = 0; l < W; ++l) {
            const int c = centre[l], a = st.before(c), b = st.after(c);
            const double* qa = &qs.at(a, 0);
            const double* qc = &qs.at(c, 0);
            const double* qb = &qs.at(b, 0);
            const double* qf = &qs.at(frame[l], 0);
            double* g = s.gathered.data() + static_cast<std::size_t>(l);
            for (int j = 0; j < nJ; ++j, g += stride) {
                g[0] = qa[j];
                g[w] = qc[j];
                g[2 * w] = qb[j];
                g[3 * w] = qf[j];
            }
        }
    }
    const std::size_t atA = 0, atC = inside ? 1 : w, atB = inside ? 2 : 2 * w, atF = inside ? 1 : 3 * w;
    for (int j = 0; j < nJ; ++j) {
        const double* g = s.gathered.data() + stride * static_cast<std::size_t>(j);
        const V qa = lanes::loadLanes<V>(g + atA), qc = lanes::loadLanes<V>(g + atC);
        const V qb = lanes::loadLanes<V>(g + atB), qf = lanes::loadLanes<V>(g + atF);
        const std::size_t i = static_cast<std::size_t>(j);
        s.q[i] = qf;
        s.ddq[i] = st.three ? (qb - 2.0 * qc + qa) * st.hh : V{};
        s.dq[i] = (qb - qa) * st.perSpan + shift * s.ddq[i];
    }
    for (int j = nJ; j < plan.numJoints; ++j) {
        const Link& l = *job.body.joint(j);
        const std::size_t i = static_cast<std::size_t>(j);
        s.q[i] = l.jointValue - V{};
        s.dq[i] = l.jointVelocity - V{};
        s.ddq[i] = l.jointAcceleration - V{};
    }
    for (const lanes::LanePlan::Mimic& m : plan.mimics) {
        const std::size_t i = static_cast<std::size_t>(m.joint), k = static_cast<std::size_t>(m.master);
        s.q[i] = s.q[k] * m.multiplier + m.offset;
        s.dq[i] = s.dq[k] * m.multiplier;
        s.ddq[i] = s.ddq[k] * m.multiplier;
    }

    // The root: the rotation steps its stencils read (at most W + 1 from the first), then
    // lane by lane the stencil's values, as setMotionFrameState takes them.
    const int firstTurn = st.before(centre[0]);
    // The second half of the steps is the first half of the next group's (frames in order).
    if (s.nextTurn == firstTurn) {
        std::copy(s.turns.begin() + 3 * static_cast<std::ptrdiff_t>(W), s.turns.end(), s.turns.begin());
    } else {
        rootTurns<V, W>(motion, st, firstTurn, s.turns.data());
    }
    if (st.three) rootTurns<V, W>(motion, st, firstTurn + W, s.turns.data() + 3 * w);
    s.nextTurn = st.three ? firstTurn + W : -1;
    // Per lane: the attitude (9 coefficients), the positions at f, a, c, b (3 each) and the two
    // turns (3 each), side by side.
    const MultiAffine3Seq& T = motion.linkPositionSeq();
    double rootData[27 * W];
    for (int l = 0; l < W; ++l) {
        const int c = centre[l], a = st.before(c), b = st.after(c);
        const Affine3& Tf = T.at(frame[l], 0);
        const Matrix3 R = Tf.linear();
        for (int i = 0; i < 9; ++i) rootData[i * W + l] = R.data()[i];
        const double* turnBefore = &s.turns[static_cast<std::size_t>(3 * (a - firstTurn))];
        const double* turnAfter = st.three ? &s.turns[static_cast<std::size_t>(3 * (c - firstTurn))] : turnBefore;
        for (int i = 0; i < 3; ++i) {
            rootData[(9 + i) * W + l] = Tf.translation()[i];
            rootData[(12 + i) * W + l] = T.at(a, 0).translation()[i];
            rootData[(15 + i) * W + l] = T.at(c, 0).translation()[i];
            rootData[(18 + i) * W + l] = T.at(b, 0).translation()[i];
            rootData[(21 + i) * W + l] = turnBefore[i];
            rootData[(24 + i) * W + l] = turnAfter[i];
        }
    }
    lanes::LinkLanes<V>& root = s.states[0];
    for (int i = 0; i < 9; ++i) root.R[i] = lanes::loadLanes<V>(rootData + i * W);
    for (int i = 0; i < 3; ++i) {
        auto at = [&](int k) { return lanes::loadLanes<V>(rootData + (k + i) * W); };
        root.p[i] = at(9);
        const V ta = at(12), tc = at(15), tb = at(18), wMinus = at(21), wPlus = at(24);
        if (st.three) {
            root.a[i] = (tb - 2.0 * tc + ta) * st.hh;
            root.dw[i] = (wPlus - wMinus) * st.perH;
            root.w[i] = 0.5 * (wPlus + wMinus) + shift * root.dw[i];
        } else {
            root.a[i] = root.dw[i] = V{};
            root.w[i] = wMinus;
        }
    }

    for (std::size_t k = 0; k < plan.trigs.size(); ++k) {
        s.angles[k] = s.q[static_cast<std::size_t>(plan.trigs[k].joint)] * plan.trigs[k].sign;
    }
    lanes::sinCosLanes(s.angles.data(), s.sines.data(), s.cosines.data(), static_cast<int>(s.angles.size()));
    lanes::MomentumRate<V> sums;
    if (plan.carrierOfSlot[0] >= 0) sums.add(plan.carriers[static_cast<std::size_t>(plan.carrierOfSlot[0])], root);
    lanes::forwardKinematics(plan, s.states.data(), s.sines.data(), s.cosines.data(), s.q.data(),
                             s.dq.data(), s.ddq.data(), lanes::LaneState::Accelerations,
                             [&](int slot, const lanes::LinkLanes<V>& state) {
                                 const int k = plan.carrierOfSlot[static_cast<std::size_t>(slot)];
                                 if (k >= 0) sums.add(plan.carriers[static_cast<std::size_t>(k)], state);
                             });

    const double M = job.body.totalMass(), mg = job.mg, zd = job.zmpHeight;
    V c[3];
    for (int i = 0; i < 3; ++i) c[i] = M > 0.0 ? sums.massMoment[i] / M : V{};
    const V fz = mg + sums.dP[2];
    const V zx = lanes::select(fz > V{}, (mg * c[0] + zd * sums.dP[0] - sums.dL[1]) / fz, c[0]);
    const V zy = lanes::select(fz > V{}, (mg * c[1] + zd * sums.dP[1] + sums.dL[0]) / fz, c[1]);
    for (int l = 0; l < W && f0 + l <= job.last; ++l) {
        const std::size_t i = static_cast<std::size_t>(f0 + l - job.out.firstFrame);
        job.out.zmp[i] = Vector3(lanes::getLane(zx, l), lanes::getLane(zy, l), zd);
        job.out.cm[i] = Vector3(lanes::getLane(c[0], l), lanes::getLane(c[1], l), lanes::getLane(c[2], l));
        job.out.force[i] = lanes::getLane(fz, l);
    }
}

// Frames from … to, W at a time.
template <int W>
VLM_KERNEL_INLINE void zmpOfFrames(const ZmpJob& job, int from, int to)
{
    using V = typename lanes::LaneType<W>::type;
    ZmpScratch<V> scratch(job.plan, W);
    for (int f0 = from; f0 <= to; f0 += W) zmpOfGroup<V, W>(job, scratch, f0);
}

// How many frames each variant evaluates at once (bench/ measures the choice: twice as many
// run slower).
template <KernelVariant K>
constexpr int zmpLanes = lanes::lanesFor<K>;

template <KernelVariant K>
VLM_KERNEL_INLINE void zmpLanesKernel(const ZmpJob& job, int from, int to)
{
    zmpOfFrames<zmpLanes<K>>(job, from, to);
}
template <KernelVariant K>
VLM_KERNEL_INLINE void zmpOneLaneKernel(const ZmpJob& job, int from, int to)
{
    zmpOfFrames<1>(job, from, to);
}
VLM_KERNEL_VARIANTS(void, zmpInLanes, zmpLanesKernel, (const ZmpJob& job, int from, int to), (job, from, to))
VLM_KERNEL_VARIANTS(void, zmpInOneLane, zmpOneLaneKernel, (const ZmpJob& job, int from, int to), (job, from, to))

MotionZmp motionZmp(Body& body, const BodyMotion& motion, int fromFrame, int toFrame, double gravity,
                    double zmpHeight, int numThreads, bool inLanes)
{
    MotionZmp out;
    const int numFrames = motion.numFrames();
    if (numFrames < 2 || motion.numLinks() < 1 || !(motion.frameRate() > 0.0)) return out;
    fromFrame = std::max(fromFrame, 0);
    toFrame = std::min(toFrame, numFrames - 1);
    if (toFrame < fromFrame) return out;

    const int count = toFrame - fromFrame + 1;
    out.firstFrame = fromFrame;
    out.zmp.resize(static_cast<std::size_t>(count));
    out.cm.resize(static_cast<std::size_t>(count));
    out.force.resize(static_cast<std::size_t>(count));
    const lanes::LanePlan plan(body);
    const ZmpJob job{body, motion, plan, body.totalMass() * gravity, zmpHeight, out, toFrame};

    // Threads only where each gets enough frames to pay for its wake-up, and a few shares per
    // thread, taken in turn by whichever thread is free (a thread on a busy core keeps no one
    // waiting). The shares read the body's model, none poses it; how the frames are shared out
    // changes no number (a frame gives the same in any lane).
    constexpr int minShareFrames = 2048, sharesPerThread = 4;
    const int threads = splitFrames(fromFrame, toFrame, numThreads, minShareFrames).shares;
    const FrameShares shares = splitFrames(fromFrame, toFrame, threads * sharesPerThread, minShareFrames / sharesPerThread);
    std::atomic<int> next{0};
    runTasks(threads, [&](int) {
        for (int k = next++; k < shares.shares; k = next++) {
            if (inLanes) {
                zmpInLanes(job, shares.begin(k), shares.end(k));
            } else {
                zmpInOneLane(job, shares.begin(k), shares.end(k));
            }
        }
    });
    // The first and last frame of a motion of four frames or more take their accelerations
    // from a frame further in than the lanes' stencil reads (setMotionFrameState): evaluated
    // here, one at a time, over what the lanes gave them.
    if (numFrames >= 4) {
        for (int f : {0, numFrames - 1}) {
            if (f < fromFrame || f > toFrame) continue;
            setMotionFrameState(body, motion, f);
            Vector3 dP, dL;
            calcMomentumDerivative(body, dP, dL);
            const Vector3 c = body.calcCM();
            const double mg = job.mg, fz = mg + dP.z();
            Vector3 z(c.x(), c.y(), zmpHeight);
            if (fz > 0.0) {
                z.x() = (mg * c.x() + zmpHeight * dP.x() - dL.y()) / fz;
                z.y() = (mg * c.y() + zmpHeight * dP.y() + dL.x()) / fz;
            }
            const std::size_t i = static_cast<std::size_t>(f - fromFrame);
            out.zmp[i] = z;
            out.cm[i] = c;
            out.force[i] = fz;
        }
    }
    setMotionFrameState(body, motion, toFrame);
    return out;
}

}  // namespace

MotionZmp calcMotionZmp(Body& body, const BodyMotion& motion, int fromFrame, int toFrame,
                        double gravity, double zmpHeight, int numThreads)
{
    return motionZmp(body, motion, fromFrame, toFrame, gravity, zmpHeight, numThreads, true);
}

MotionZmp calcMotionZmpOneLane(Body& body, const BodyMotion& motion, int fromFrame, int toFrame,
                               double gravity, double zmpHeight)
{
    return motionZmp(body, motion, fromFrame, toFrame, gravity, zmpHeight, 1, false);
}

OperationCount motionZmpOperationsPerFrame(Body& body)
{
    // Frame 2 of four at rest, after frame 1: a frame inside a motion, as the frames before it
    // leave the scratch.
    BodyMotion motion;
    motion.setDimension(4, body.numJoints(), 1);
    MotionZmp out;
    out.zmp.resize(4);
    out.cm.resize(4);
    out.force.resize(4);
    const lanes::LanePlan plan(body);
    const ZmpJob job{body, motion, plan, body.totalMass() * 9.8, 0.0, out, 2};
    ZmpScratch<Counted> scratch(plan, 1);
    zmpOfGroup<Counted, 1>(job, scratch, 1);
    counted = OperationCount();
    zmpOfGroup<Counted, 1>(job, scratch, 2);
    return counted;
}

int motionZmpLanes()
{
    switch (kernelVariant()) {
    case KernelVariant::X86_64_V4: return zmpLanes<KernelVariant::X86_64_V4>;
    case KernelVariant::X86_64_V3: return zmpLanes<KernelVariant::X86_64_V3>;
    default: return zmpLanes<KernelVariant::Baseline>;
    }
}

// MotionLinkPoses: the walk to the links wanted, and scratch for the widest lanes.
struct MotionLinkPoses::Impl {
    Impl(Body& b, const std::vector<int>& wanted) : body(b), links(wanted), plan(b)
    {
        plan.keepStepsTo(links);
        for (int link : links) {
            Target t{plan.slotOfLink[static_cast<std::size_t>(link)], -1};
            for (std::size_t d = 0; t.slot < 0 && d < plan.deferred.size(); ++d) {
                if (plan.deferred[d].link == link) t.deferred = static_cast<int>(d);
            }
            targets.push_back(t);
        }
        using Widest = lanes::LaneType<zmpLanes<KernelVariant::X86_64_V4>>::type;
        const std::size_t slots = static_cast<std::size_t>(plan.numSlots);
        const std::size_t vectors = static_cast<std::size_t>(plan.numJoints) + 3 * plan.trigs.size();
        scratch.resize(slots * sizeof(lanes::LinkLanes<Widest>) + vectors * sizeof(Widest) +
                       static_cast<std::size_t>(plan.numJoints) * sizeof(Widest) + lanes::kLaneAlignment);
        positions.resize(static_cast<std::size_t>(kMaxFrames) * links.size());
        attitudes.resize(positions.size());
    }

    // The lanes' states, q, angles, sines, cosines and the gathered joint values, carved out of
    // the scratch (aligned for the widest vectors).
    template <class V>
    struct Carved {
        lanes::LinkLanes<V>* states;
        V *q, *angles, *sines, *cosines;
        double* gathered;
    };
    template <class V>
    Carved<V> carve()
    {
        unsigned char* p = lanes::alignForLanes(scratch.data());
        Carved<V> c;
        c.states = reinterpret_cast<lanes::LinkLanes<V>*>(p);
        p += static_cast<std::size_t>(plan.numSlots) * sizeof(lanes::LinkLanes<V>);
        V* v = reinterpret_cast<V*>(p);
        c.q = v;
        c.angles = c.q + plan.numJoints;
        c.sines = c.angles + plan.trigs.size();
        c.cosines = c.sines + plan.trigs.size();
        c.gathered = reinterpret_cast<double*>(c.cosines + plan.trigs.size());
        return c;
    }

    template <KernelVariant K>
    static VLM_KERNEL_INLINE void pose(Impl& m, const BodyMotion& motion, int first, int count);
    VLM_KERNEL_VARIANTS(static void, run, pose, (Impl & m, const BodyMotion& motion, int first, int count),
                        (m, motion, first, count))

    struct Target {
        int slot;     // a link a moving step sets (or the root), or −1
        int deferred; // else its entry among the plan's deferred links
    };
    const Body& body;
    std::vector<int> links;
    lanes::LanePlan plan;
    std::vector<Target> targets;
    std::vector<unsigned char> scratch;
    std::vector<Vector3> positions; // kMaxFrames × links, by frame
    std::vector<Matrix3> attitudes;
    int first = 0, count = 0;
};

template <KernelVariant K>
void MotionLinkPoses::Impl::pose(Impl& m, const BodyMotion& motion, int first, int count)
{
    constexpr int W = zmpLanes<K>;
    using V = typename lanes::LaneType<W>::type;
    Carved<V> s = m.carve<V>();
    const lanes::LanePlan& plan = m.plan;
    const MultiValueSeq& qs = motion.jointValueSeq();
    const MultiAffine3Seq& T = motion.linkPositionSeq();
    const int nJ = std::min(plan.numJoints, motion.numJoints());
    const int last = first + count - 1;
    const std::size_t n = m.links.size();
    for (int f0 = first; f0 <= last; f0 += W) {
        int frame[W];
        for (int l = 0; l < W; ++l) frame[l] = std::min(f0 + l, last);
        for (int l = 0; l < W && nJ > 0; ++l) {
            const double* row = &qs.at(frame[l], 0);
            for (int j = 0; j < nJ; ++j) s.gathered[j * W + l] = row[j];
        }
        for (int j = 0; j < nJ; ++j) s.q[j] = lanes::loadLanes<V>(s.gathered + j * W);
        for (int j = nJ; j < plan.numJoints; ++j) s.q[j] = m.body.joint(j)->jointValue - V{};
        for (const lanes::LanePlan::Mimic& mm : plan.mimics) s.q[mm.joint] = s.q[mm.master] * mm.multiplier + mm.offset;

        lanes::LinkLanes<V>& root = s.states[0];
        for (int l = 0; l < W; ++l) {
            const Affine3& Tf = T.at(frame[l], 0);
            const Matrix3 R = Tf.linear();
            for (int i = 0; i < 9; ++i) lanes::setLane(root.R[i], l, R.data()[i]);
            for (int i = 0; i < 3; ++i) lanes::setLane(root.p[i], l, Tf.translation()[i]);
        }
        for (std::size_t k = 0; k < plan.trigs.size(); ++k) {
            s.angles[k] = s.q[static_cast<std::size_t>(plan.trigs[k].joint)] * plan.trigs[k].sign;
        }
        lanes::sinCosLanes(s.angles, s.sines, s.cosines, static_cast<int>(plan.trigs.size()));
        lanes::forwardKinematics(plan, s.states, s.sines, s.cosines, s.q, s.q, s.q, lanes::LaneState::Poses,
                                 [](int, const lanes::LinkLanes<V>&) {});
        for (std::size_t i = 0; i < n; ++i) {
            const Target& t = m.targets[i];
            V R[9], p[3];
            if (t.slot >= 0) {
                for (int k = 0; k < 9; ++k) R[k] = s.states[t.slot].R[k];
                for (int k = 0; k < 3; ++k) p[k] = s.states[t.slot].p[k];
            } else {
                lanes::deferredPose(plan.deferred[static_cast<std::size_t>(t.deferred)], s.states, R, p);
            }
            for (int l = 0; l < W && f0 + l <= last; ++l) {
                const std::size_t at = static_cast<std::size_t>(f0 + l - first) * n + i;
                Vector3& position = m.positions[at];
                Matrix3& attitude = m.attitudes[at];
                for (int k = 0; k < 3; ++k) position[k] = lanes::getLane(p[k], l);
                for (int k = 0; k < 9; ++k) attitude.data()[k] = lanes::getLane(R[k], l);
            }
        }
    }
}

MotionLinkPoses::MotionLinkPoses(Body& body, const std::vector<int>& links) : impl_(new Impl(body, links)) {}
MotionLinkPoses::~MotionLinkPoses() = default;

void MotionLinkPoses::poseFrames(const BodyMotion& motion, int first, int count)
{
    count = std::clamp(count, 0, kMaxFrames);
    impl_->first = first;
    impl_->count = count;
    if (count > 0) Impl::run(*impl_, motion, first, count);
}

const Vector3& MotionLinkPoses::position(int f, int i) const
{
    return impl_->positions[static_cast<std::size_t>(f - impl_->first) * impl_->links.size() + static_cast<std::size_t>(i)];
}

const Matrix3& MotionLinkPoses::attitude(int f, int i) const
{
    return impl_->attitudes[static_cast<std::size_t>(f - impl_->first) * impl_->links.size() + static_cast<std::size_t>(i)];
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
