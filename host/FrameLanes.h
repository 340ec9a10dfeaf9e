#pragma once
// Frames side by side: the passes over a finished motion evaluate W frames at once, one per
// lane of a vector, every lane with the same arithmetic as the others (a structure of arrays
// over frames). Lanes never mix: a frame gives the same numbers in any lane, so how the frames
// are grouped (and shared among threads) changes nothing. Inlined into dispatched kernels
// (host/KernelVariant.h), which choose W for their instruction set.
//
// The walk is the body's from its root link downward with the fixed links deferred, as
// LinkTraverse runs it (its moving steps); the CM and momentum sums go over the mass carriers
// (Body::massCarriers), into which the fixed links' mass is folded. Everything here is written
// over the lane type V (a vector of W doubles, a double, or the benchmarks' counting number).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>
#include "host/Body.h"
#include "host/KernelMath.h"
#include "host/LinkTraverse.h"

namespace vlm::lanes {

// W doubles in one vector (the compiler's vector extension): +, −, ×, ÷ and comparisons work
// lane by lane, a double operand stands for the same value in every lane. Code built for wider
// instructions takes such a vector in memory to be aligned to its size, which a container built
// for the baseline does not promise: lanes on the heap live in a LaneArray.
template <int W>
struct LaneType {
    typedef double type __attribute__((vector_size(8 * W)));
};
template <>
struct LaneType<1> {
    typedef double type;
};

// The widest vector registers' alignment (AVX-512's), and the first address of `bytes` on it.
constexpr std::size_t kLaneAlignment = 64;
inline unsigned char* alignForLanes(unsigned char* bytes)
{
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(bytes);
    return reinterpret_cast<unsigned char*>((at + kLaneAlignment - 1) & ~std::uintptr_t(kLaneAlignment - 1));
}

// n values of T (vectors of lanes, or structures of them), zeroed, aligned for any lanes.
template <class T>
class LaneArray {
public:
    explicit LaneArray(std::size_t n) : bytes_(n * sizeof(T) + kLaneAlignment), size_(n)
    {
        data_ = reinterpret_cast<T*>(alignForLanes(bytes_.data()));
        std::uninitialized_value_construct_n(data_, n);
    }
    LaneArray(const LaneArray&) = delete;
    LaneArray& operator=(const LaneArray&) = delete;

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    std::vector<unsigned char> bytes_;
    std::size_t size_;
    T* data_;
};

// How many frames a kernel variant evaluates at once: as many doubles as one of its vector
// registers holds. The baseline takes the build's own flags (a build for this very processor
// has wider registers than x86-64's).
#if defined(__AVX512F__)
constexpr int kBaselineLanes = 8;
#elif defined(__AVX__)
constexpr int kBaselineLanes = 4;
#else
constexpr int kBaselineLanes = 2;
#endif
template <KernelVariant K>
constexpr int lanesFor = K == KernelVariant::X86_64_V4 ? 8 : K == KernelVariant::X86_64_V3 ? 4 : kBaselineLanes;

// Lane l of a vector, or the double itself.
VLM_KERNEL_INLINE void setLane(double& v, int, double x) { v = x; }
VLM_KERNEL_INLINE double getLane(const double& v, int) { return v; }
template <class V>
VLM_KERNEL_INLINE void setLane(V& v, int l, double x) { v[l] = x; }
template <class V>
VLM_KERNEL_INLINE double getLane(const V& v, int l) { return v[l]; }

// Whether lane l of a mask (a comparison's result) is set.
VLM_KERNEL_INLINE bool isLaneSet(bool mask, int) { return mask; }
template <class M>
VLM_KERNEL_INLINE bool isLaneSet(const M& mask, int l) { return mask[l] != 0; }

// The number of lanes of V.
template <class V>
constexpr int lanesOf = static_cast<int>(sizeof(V) / sizeof(double));

// √x lane by lane (the vector extension has no square root).
template <class V>
VLM_KERNEL_INLINE V sqrtLanes(const V& x)
{
    V r = x;
    for (int l = 0; l < lanesOf<V>; ++l) setLane(r, l, std::sqrt(getLane(x, l)));
    return r;
}

// A vector from W consecutive doubles.
template <class V>
VLM_KERNEL_INLINE V loadLanes(const double* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// sin and cos of n lane vectors of angles, lane by lane (kernels::sinCos over their doubles).
template <class V>
VLM_KERNEL_INLINE void sinCosLanes(const V* angles, V* sines, V* cosines, int n)
{
    constexpr int W = lanesOf<V>;
    double* s = reinterpret_cast<double*>(sines);
    double* c = reinterpret_cast<double*>(cosines);
    kernels::sinCos(reinterpret_cast<const double*>(angles), s, c, n * W);
}

// The state of one link in W frames, world coordinates: what the momentum rates read (a link's
// linear velocity is not among it: neither the rates nor the accelerations below it need it).
template <class V>
struct LinkLanes {
    V R[9];         // attitude, link to world, column-major: R[i + 3·j] = R(i, j)
    V p[3];         // position [m]
    V w[3];         // angular velocity [rad/s]
    V a[3], dw[3];  // linear [m/s²] and angular [rad/s²] acceleration
};

// What a pass computes: poses alone, or poses with angular velocities and accelerations.
enum class LaneState { Poses, Accelerations };

// What the lanes need of the body, gathered once per pass over a motion.
struct LanePlan {
    // One moving step of the walk: a link from the one it hangs from (through deferred fixed
    // links), states by slot (the root's is slot 0, step i's link has slot i + 1).
    struct Step {
        int slot, fromSlot;
        JointType type;
        int joint;        // Body::joint index of the step's joint
        int trig;         // its sine and cosine in the tables (revolute), else −1
        int axisIndex;    // 0, 1, 2: the axis is ±x, ±y, ±z of the link; −1: oblique
        double axisSign;  // the sign of that coordinate axis
        bool turnOnly;    // a revolute joint about a coordinate axis with no offset rotation
        bool rotationIdentity;
        Vector3 axis;        // unit, link coordinates
        Vector3 translation; // offset from the parent's origin, parent coordinates [m]
        Matrix3 rotation;    // offset rotation, joint frame at q = 0 to the parent's
        Vector3 rotatedAxis; // rotation·axis (prismatic joints)
    };
    struct Trig {
        int joint;   // Body::joint index
        double sign; // the angle turned is sign·q
    };
    struct Mimic {
        int joint, master;
        double multiplier, offset;
    };
    struct Carrier {
        int slot;
        double mass;              // [kg]
        double massMoment[3];     // mass × CM, link coordinates [kg·m]
        double inertia[9];        // about the link origin, link coordinates, column-major [kg·m²]
    };
    struct Deferred {
        int link;        // Body::link index
        int anchorSlot;
        Vector3 translation;
        Matrix3 rotation;
        bool rotationIdentity;
    };

    explicit LanePlan(Body& body)
    {
        const LinkTraverse walk(body.rootLink(), false, true);
        slotOfLink.assign(static_cast<std::size_t>(body.numLinks()), -1);
        slotOfLink[static_cast<std::size_t>(body.rootLink()->index)] = 0;
        numSlots = 1;
        for (const LinkTraverse::MovingStep& m : walk.movingSteps()) {
            const Link& l = *m.link;
            Step s;
            s.slot = numSlots++;
            slotOfLink[static_cast<std::size_t>(l.index)] = s.slot;
            s.fromSlot = slotOfLink[static_cast<std::size_t>(m.from->index)];
            s.type = l.jointType;
            s.joint = l.jointId;
            s.trig = m.trig;
            s.axisIndex = l.jointAxisIndex;
            s.axisSign = l.jointAxisSign;
            s.turnOnly = m.turnAxis >= 0;
            s.rotationIdentity = m.offset.isRotationIdentity;
            s.axis = l.jointAxis;
            s.translation = m.offset.translation;
            s.rotation = m.offset.rotation;
            s.rotatedAxis = m.offset.rotation * l.jointAxis;
            steps.push_back(s);
        }
        for (int k = 0; k < walk.numTrigJoints(); ++k) trigs.push_back({walk.trigJoint(k)->jointId, walk.trigSign(k)});
        for (int j = 0; j < body.numJoints(); ++j) {
            const Link& l = *body.joint(j);
            if (l.mimicMaster) mimics.push_back({j, l.mimicMaster->jointId, l.mimicMultiplier, l.mimicOffset});
        }
        carrierOfSlot.assign(static_cast<std::size_t>(numSlots), -1);
        for (const Body::MassCarrier& c : body.massCarriers()) {
            Carrier k;
            k.slot = slotOfLink[static_cast<std::size_t>(c.link->index)];
            k.mass = c.mass;
            for (int i = 0; i < 3; ++i) k.massMoment[i] = c.massMoment[i];
            for (int i = 0; i < 9; ++i) k.inertia[i] = c.inertiaAtOrigin.data()[i];
            carrierOfSlot[static_cast<std::size_t>(k.slot)] = static_cast<int>(carriers.size());
            carriers.push_back(k);
        }
        for (const LinkTraverse::DeferredStep& d : walk.deferredSteps()) {
            deferred.push_back({d.link->index, slotOfLink[static_cast<std::size_t>(d.anchor->index)],
                                d.offset.translation, d.offset.rotation, d.offset.isRotationIdentity});
        }
        numJoints = body.numJoints();
    }

    // Leaves out the steps none of the given links (by Link::index) needs: those that are not
    // one of them, an anchor of one of them or above one.
    void keepStepsTo(const std::vector<int>& links)
    {
        std::vector<char> needed(static_cast<std::size_t>(numSlots), 0);
        for (int link : links) {
            const std::size_t i = static_cast<std::size_t>(link);
            int slot = slotOfLink[i];
            if (slot < 0) {
                for (const Deferred& d : deferred) {
                    if (d.link == link) slot = d.anchorSlot;
                }
            }
            if (slot >= 0) needed[static_cast<std::size_t>(slot)] = 1;
        }
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            if (needed[static_cast<std::size_t>(it->slot)]) needed[static_cast<std::size_t>(it->fromSlot)] = 1;
        }
        std::vector<Step> kept;
        for (const Step& st : steps) {
            if (needed[static_cast<std::size_t>(st.slot)]) kept.push_back(st);
        }
        steps.swap(kept);
    }

    int numSlots = 0;
    int numJoints = 0;
    std::vector<int> slotOfLink; // by Link::index; −1 for a deferred link
    std::vector<Step> steps;
    std::vector<Trig> trigs;
    std::vector<Mimic> mimics;
    std::vector<Carrier> carriers;
    std::vector<int> carrierOfSlot; // position in carriers, or −1 for a link without mass
    std::vector<Deferred> deferred;
};

// out = R·x for a constant vector x (link coordinates), in every lane.
template <class V>
VLM_KERNEL_INLINE void rotate(const V* R, const Vector3& x, V* out)
{
    for (int i = 0; i < 3; ++i) out[i] = R[i] * x[0] + R[i + 3] * x[1] + R[i + 6] * x[2];
}
template <class V>
VLM_KERNEL_INLINE void rotate(const V* R, const V* x, V* out)
{
    for (int i = 0; i < 3; ++i) out[i] = R[i] * x[0] + R[i + 3] * x[1] + R[i + 6] * x[2];
}
// out = Rᵀ·x.
template <class V>
VLM_KERNEL_INLINE void rotateBack(const V* R, const V* x, V* out)
{
    for (int i = 0; i < 3; ++i) out[i] = R[3 * i] * x[0] + R[3 * i + 1] * x[1] + R[3 * i + 2] * x[2];
}
// out = a × b.
template <class V>
VLM_KERNEL_INLINE void cross(const V* a, const V* b, V* out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
// out = M·N for a constant N.
template <class V>
VLM_KERNEL_INLINE void multiply(const V* M, const Matrix3& N, V* out)
{
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            out[i + 3 * j] = M[i] * N(0, j) + M[i + 3] * N(1, j) + M[i + 6] * N(2, j);
        }
    }
}

// M turned by q about its coordinate axis K into out, given s = sin q', c = cos q' (q' = ±q,
// the axis's sign): column K stays, the other two mix (LinkTraverse's turnAboutCoordinateAxis).
template <int K, class V>
VLM_KERNEL_INLINE void turnAbout(const V* M, const V& s, const V& c, V* out)
{
    constexpr int J = (K + 1) % 3, L = (K + 2) % 3;
    for (int i = 0; i < 3; ++i) {
        const V mj = M[i + 3 * J], ml = M[i + 3 * L];
        out[i + 3 * K] = M[i + 3 * K];
        out[i + 3 * J] = c * mj + s * ml;
        out[i + 3 * L] = c * ml - s * mj;
    }
}

// One moving step of forwardKinematics below, for a joint about or along the coordinate axis K
// of its link (K = −1: an oblique axis).
template <int K, class V>
VLM_KERNEL_INLINE void laneStep(const LanePlan::Step& st, const LinkLanes<V>& __restrict P,
                                LinkLanes<V>& __restrict C, const V* sines, const V* cosines,
                                const V* q, const V* dq, const V* ddq, LaneState what)
{
    // arm: parent origin to child origin, world.
    V arm[3];
    if (st.type == JointType::Prismatic) {
        V local[3];
        for (int i = 0; i < 3; ++i) local[i] = st.translation[i] + st.rotatedAxis[i] * q[st.joint];
        rotate(P.R, local, arm);
    } else {
        rotate(P.R, st.translation, arm);
    }
    for (int i = 0; i < 3; ++i) C.p[i] = P.p[i] + arm[i];
    if (st.type == JointType::Revolute) {
        const V& s = sines[st.trig];
        const V& c = cosines[st.trig];
        V M[9];
        const V* from = P.R;
        if (!st.rotationIdentity) {
            multiply(P.R, st.rotation, M);
            from = M;
        }
        if constexpr (K >= 0) {
            turnAbout<K>(from, s, c, C.R);
        } else {
            // Rodrigues' formula: Rot = I + s·[a]× + (1 − c)·[a]×², then from·Rot.
            const Vector3& a = st.axis;
            const V c1 = 1.0 - c;
            V T[9];
            T[0] = 1.0 - c1 * (a.y() * a.y() + a.z() * a.z());
            T[1] = c1 * (a.x() * a.y()) + s * a.z();
            T[2] = c1 * (a.z() * a.x()) - s * a.y();
            T[3] = c1 * (a.x() * a.y()) - s * a.z();
            T[4] = 1.0 - c1 * (a.z() * a.z() + a.x() * a.x());
            T[5] = c1 * (a.y() * a.z()) + s * a.x();
            T[6] = c1 * (a.z() * a.x()) + s * a.y();
            T[7] = c1 * (a.y() * a.z()) - s * a.x();
            T[8] = 1.0 - c1 * (a.x() * a.x() + a.y() * a.y());
            for (int j = 0; j < 3; ++j) {
                for (int i = 0; i < 3; ++i) {
                    C.R[i + 3 * j] = from[i] * T[3 * j] + from[i + 3] * T[3 * j + 1] + from[i + 6] * T[3 * j + 2];
                }
            }
        }
    } else if (st.rotationIdentity) {
        for (int i = 0; i < 9; ++i) C.R[i] = P.R[i];
    } else {
        multiply(P.R, st.rotation, C.R);
    }
    if (what != LaneState::Accelerations) return;

    // The joint axis (world) times q̇ and q̈.
    V axisRate[3], axisAcceleration[3];
    if constexpr (K >= 0) {
        const V qd = dq[st.joint] * st.axisSign, qdd = ddq[st.joint] * st.axisSign;
        for (int i = 0; i < 3; ++i) {
            axisRate[i] = C.R[i + 3 * K] * qd;
            axisAcceleration[i] = C.R[i + 3 * K] * qdd;
        }
    } else {
        V axis[3];
        rotate(C.R, st.axis, axis);
        for (int i = 0; i < 3; ++i) {
            axisRate[i] = axis[i] * dq[st.joint];
            axisAcceleration[i] = axis[i] * ddq[st.joint];
        }
    }
    V wArm[3], dwArm[3], wwArm[3], wAxisRate[3];
    cross(P.w, arm, wArm);
    cross(P.dw, arm, dwArm);
    cross(P.w, wArm, wwArm);
    cross(P.w, axisRate, wAxisRate);
    if (st.type == JointType::Revolute) {
        for (int i = 0; i < 3; ++i) {
            C.w[i] = P.w[i] + axisRate[i];
            C.dw[i] = P.dw[i] + wAxisRate[i] + axisAcceleration[i];
            C.a[i] = P.a[i] + dwArm[i] + wwArm[i];
        }
    } else {
        for (int i = 0; i < 3; ++i) {
            C.w[i] = P.w[i];
            C.dw[i] = P.dw[i];
            C.a[i] = P.a[i] + dwArm[i] + wwArm[i] + 2.0 * wAxisRate[i] + axisAcceleration[i];
        }
    }
}

// Forward kinematics of W frames: every moving link's pose (with LaneState::Accelerations its
// angular velocity and accelerations too) from slot 0's (the root link's) and the joints' q, q̇,
// q̈ (by Body::joint index), sines and cosines by the plan's trig entries, by host/Link.h's
// composition rule as LinkTraverse::calcForwardKinematics computes each frame. onLink(slot,
// state) is called for every link right after it is computed (not for the root).
template <class V, class OnLink>
VLM_KERNEL_INLINE void forwardKinematics(const LanePlan& plan, LinkLanes<V>* states, const V* sines,
                                         const V* cosines, const V* q, const V* dq, const V* ddq,
                                         LaneState what, OnLink&& onLink)
{
    for (const LanePlan::Step& st : plan.steps) {
        const LinkLanes<V>& P = states[st.fromSlot];
        LinkLanes<V>& C = states[st.slot];
        switch (st.axisIndex) {
        case 0: laneStep<0>(st, P, C, sines, cosines, q, dq, ddq, what); break;
        case 1: laneStep<1>(st, P, C, sines, cosines, q, dq, ddq, what); break;
        case 2: laneStep<2>(st, P, C, sines, cosines, q, dq, ddq, what); break;
        default: laneStep<-1>(st, P, C, sines, cosines, q, dq, ddq, what); break;
        }
        onLink(st.slot, C);
    }
}

// The pose of a deferred fixed link in W frames, from its anchor's.
template <class V>
VLM_KERNEL_INLINE void deferredPose(const LanePlan::Deferred& d, const LinkLanes<V>* states, V* R, V* p)
{
    const LinkLanes<V>& A = states[d.anchorSlot];
    V arm[3];
    rotate(A.R, d.translation, arm);
    for (int i = 0; i < 3; ++i) p[i] = A.p[i] + arm[i];
    if (d.rotationIdentity) {
        for (int i = 0; i < 9; ++i) R[i] = A.R[i];
    } else {
        multiply(A.R, d.rotation, R);
    }
}

// The sums of the mass carriers over W frames: Σ m·c (mass times CM, world [kg·m]) and the
// rates of change of the linear momentum dP [N] and of the angular momentum about the world
// origin dL [N·m]. A carrier adds, with r = R·(m·c) and I_o its inertia about its origin
// (world: R·Ī_o·Rᵀ),
//   dPᵢ = m·a + ω̇ × r + ω × (ω × r),
//   dLᵢ = p × dPᵢ + r × a + I_o·ω̇ + ω × I_o·ω,
// the time derivative of Body::calcTotalMomentum's p × m·vc + r × v + I_o·ω (the terms v × m·vc
// and (ω × r) × v cancel).
template <class V>
struct MomentumRate {
    V massMoment[3] = {}, dP[3] = {}, dL[3] = {};

    VLM_KERNEL_INLINE void add(const LanePlan::Carrier& k, const LinkLanes<V>& __restrict S)
    {
        V r[3];
        for (int i = 0; i < 3; ++i) {
            r[i] = S.R[i] * k.massMoment[0] + S.R[i + 3] * k.massMoment[1] + S.R[i + 6] * k.massMoment[2];
        }
        V dwR[3], wR[3], wwR[3];
        cross(S.dw, r, dwR);
        cross(S.w, r, wR);
        cross(S.w, wR, wwR);
        V f[3];
        for (int i = 0; i < 3; ++i) f[i] = S.a[i] * k.mass + dwR[i] + wwR[i];
        // I_o·ω̇ + ω × I_o·ω = R·(Ī_o·ω̇' + ω' × Ī_o·ω') with ω' = Rᵀ·ω, ω̇' = Rᵀ·ω̇.
        V wl[3], dwl[3], Iw[3], Idw[3], gyro[3], local[3], turn[3];
        rotateBack(S.R, S.w, wl);
        rotateBack(S.R, S.dw, dwl);
        for (int i = 0; i < 3; ++i) {
            Iw[i] = wl[0] * k.inertia[i] + wl[1] * k.inertia[i + 3] + wl[2] * k.inertia[i + 6];
            Idw[i] = dwl[0] * k.inertia[i] + dwl[1] * k.inertia[i + 3] + dwl[2] * k.inertia[i + 6];
        }
        cross(wl, Iw, gyro);
        for (int i = 0; i < 3; ++i) local[i] = Idw[i] + gyro[i];
        rotate(S.R, local, turn);
        V pf[3], ra[3];
        cross(S.p, f, pf);
        cross(r, S.a, ra);
        for (int i = 0; i < 3; ++i) {
            massMoment[i] = massMoment[i] + (S.p[i] * k.mass + r[i]);
            dP[i] = dP[i] + f[i];
            dL[i] = dL[i] + (pf[i] + ra[i] + turn[i]);
        }
    }
};

// x where the mask is set, y elsewhere, lane by lane.
template <class M, class V>
VLM_KERNEL_INLINE V select(const M& mask, const V& x, const V& y)
{
    return mask ? x : y;
}

// The rotation vector (unit axis × angle [rad]) of the rotation R in every lane where its angle
// θ is below 120° (trace R > 0), the lanes set in the mask returned; the others are left for
// omegaFromRot. With s = (R₂₁ − R₁₂, R₀₂ − R₂₀, R₁₀ − R₀₁) = 2·sin θ·axis,
// tan(θ/2) = |s| / (1 + trace R), so the vector is s · 2·atan(|s| / (1 + trace R)) / |s|, 0 for
// s = 0. The differences are those of the quaternion extraction omegaFromRot makes there.
template <class V>
VLM_KERNEL_INLINE auto rotationVector(const V* R, V* out)
{
    const V trace = R[0] + R[4] + R[8];
    const V s[3] = {R[5] - R[7], R[6] - R[2], R[1] - R[3]};
    const V n = sqrtLanes(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    const auto usable = trace > V{};
    const auto moving = n > V{};
    const V t = n / (1.0 + trace);
    const V half = kernels::atanOfSmall(select(usable, t, V{}), [](const auto& m, const V& x, const V& y) {
        return select(m, x, y);
    });
    const V scale = select(moving, 2.0 * half / select(moving, n, 1.0 - V{}), V{});
    for (int i = 0; i < 3; ++i) out[i] = s[i] * scale;
    return usable;
}

}  // namespace vlm::lanes
