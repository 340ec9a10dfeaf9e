#include "job/ClipMetrics.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include "host/FrameShares.h"
#include "host/ZmpAnalysis.h"
#include "host/trajectory/ContactPhases.h"

namespace vlm::apps {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A long pass is shared out from this many frames per thread, as the other analyses are.
constexpr int kMinShareFrames = 16384;

std::string format(const char* fmt, double a, double b = 0.0)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

const SettingSpec kMinMargin{"min-margin", SettingKind::Number, -1000.0, 1000.0, 1, 1.0, 0.0, "mm",
                             "the smallest support polygon margin of the ZMP a feasible motion keeps "
                             "(negative: outside)", {}};
const SettingSpec kMaxPenetration{"max-penetration", SettingKind::Number, 0.0, 1000.0, 1, 1.0, 10.0, "mm",
                                  "the deepest any collision shape of a feasible motion goes below the floor",
                                  {}};
const SettingSpec kMaxFootSlide{"max-foot-slide", SettingKind::Number, 0.0, 1000.0, 1, 1.0, 10.0, "mm",
                                "the farthest a foot of a feasible motion slides while on the floor", {}};
const SettingSpec kMaxFlightShare{"max-flight-share", SettingKind::Number, 0.0, 1.0, 3, 0.01, 0.0, "",
                                  "the share of the frames a feasible motion may have no foot on the floor",
                                  {}};

}  // namespace

const std::vector<VerdictThreshold>& verdictThresholds()
{
    static const std::vector<VerdictThreshold> table = {
        {kMinMargin, [](const VerdictThresholds& t) { return 1000.0 * t.minMargin; },
         [](VerdictThresholds& t, double v) { t.minMargin = v / 1000.0; }},
        {kMaxPenetration, [](const VerdictThresholds& t) { return 1000.0 * t.maxPenetration; },
         [](VerdictThresholds& t, double v) { t.maxPenetration = v / 1000.0; }},
        {kMaxFootSlide, [](const VerdictThresholds& t) { return 1000.0 * t.maxFootSlide; },
         [](VerdictThresholds& t, double v) { t.maxFootSlide = v / 1000.0; }},
        {kMaxFlightShare, [](const VerdictThresholds& t) { return t.maxFlightShare; },
         [](VerdictThresholds& t, double v) { t.maxFlightShare = v; }},
    };
    return table;
}

const char* verdictName(Verdict v)
{
    switch (v) {
    case Verdict::None: return "";
    case Verdict::Feasible: return "feasible";
    case Verdict::Repaired: return "repaired";
    case Verdict::Repairable: return "repairable";
    case Verdict::Infeasible: return "infeasible";
    case Verdict::Failed: return "failed";
    }
    return "";
}

Verdict verdictOf(const std::string& name)
{
    for (Verdict v : {Verdict::Feasible, Verdict::Repaired, Verdict::Repairable, Verdict::Infeasible, Verdict::Failed}) {
        if (name == verdictName(v)) return v;
    }
    return Verdict::None;
}

namespace {

// What is wrong with a motion by the thresholds: faults balancing may remove (the ZMP outside,
// a foot sliding) and faults it cannot (penetration, flight), each one phrase.
struct Faults {
    std::vector<std::string> removable, lasting;
    bool any() const { return !removable.empty() || !lasting.empty(); }
};

Faults faultsOf(const MotionMetrics& m, const VerdictThresholds& t)
{
    Faults out;
    if (!m.measured) return out;
    if (m.supportKnown && m.supportMarginMin < t.minMargin) {
        out.removable.push_back(m.supportMarginMin < 0.0
                                    ? format("the ZMP leaves the support polygon by %.1f mm", -1000.0 * m.supportMarginMin)
                                    : format("the ZMP comes within %.1f mm of the support polygon's edge (below %.1f mm)",
                                             1000.0 * m.supportMarginMin, 1000.0 * t.minMargin));
    }
    if (m.footSlideMax > t.maxFootSlide) {
        out.removable.push_back("foot \"" + m.footSlideLink + "\" slides " +
                                format("%.1f mm on the floor", 1000.0 * m.footSlideMax));
    }
    if (m.penetrationMax > t.maxPenetration) {
        out.lasting.push_back(format("a collision shape goes %.1f mm below the floor", 1000.0 * m.penetrationMax));
    }
    if (m.flightShare > t.maxFlightShare) {
        out.lasting.push_back(format("no foot is on the floor in %.1f %% of the frames", 100.0 * m.flightShare));
    }
    return out;
}

std::string joined(const std::vector<std::string>& a, const std::vector<std::string>& b = {})
{
    std::string out;
    for (const auto* list : {&a, &b}) {
        for (const std::string& s : *list) out += (out.empty() ? "" : "; ") + s;
    }
    return out;
}

}  // namespace

ClipVerdict judgeClip(const ClipMetrics& metrics, const VerdictThresholds& t,
                      const std::vector<std::string>& infeasibleWarnings)
{
    ClipVerdict v;
    if (!metrics.before.measured && !metrics.after.measured) return v;
    const Faults before = faultsOf(metrics.before, t);
    if (!metrics.after.measured) {
        v.verdict = !before.lasting.empty() ? Verdict::Infeasible
                    : before.any()          ? Verdict::Repairable
                                            : Verdict::Feasible;
        v.reason = joined(before.lasting, before.removable);
        return v;
    }
    const Faults after = faultsOf(metrics.after, t);
    if (after.any() || !infeasibleWarnings.empty()) {
        v.verdict = Verdict::Infeasible;
        v.reason = joined(joined(after.lasting, after.removable).empty()
                              ? std::vector<std::string>{}
                              : std::vector<std::string>{"after balancing " + joined(after.lasting, after.removable)},
                          infeasibleWarnings);
        return v;
    }
    if (before.any()) {
        v.verdict = Verdict::Repaired;
        v.reason = "before balancing " + joined(before.lasting, before.removable);
        return v;
    }
    v.verdict = Verdict::Feasible;
    return v;
}

// ---- The per-frame pass ------------------------------------------------------------------

namespace {

// How low every collision shape reaches, per shape (a mesh that was not read left out).
using ShapeReaches = std::vector<ShapeReach>;

ShapeReaches shapeReachesOf(const std::vector<LinkShape>* shapes)
{
    ShapeReaches out;
    if (!shapes) return out;
    for (const LinkShape& shape : *shapes) {
        ShapeReach r(shape);
        if (!r.empty()) out.push_back(std::move(r));
    }
    return out;
}

struct PassPart {
    int frames = 0, supported = 0, outside = 0, penetrating = 0, flight = 0;
    double marginMin = kInfinity, marginTime = 0.0;
    bool soleless = false; // a foot on the floor without a sole size: no margin at all
    double penetrationMax = 0.0;
    double slideMax = 0.0;
    int slideSlot = -1;
};

Vector3 soleCentre(const Vector3& position, const Matrix3& attitude, const Sole* sole)
{
    return sole ? Vector3(position + attitude * sole->center) : position;
}

// The links a pass poses: the feet, then those with collision shapes (each once); where each
// foot and each shape's link is among them.
struct PassLinks {
    std::vector<int> links, foot, shape;
};

PassLinks passLinksOf(const std::vector<int>& feet, const ShapeReaches& shapes)
{
    PassLinks p;
    auto at = [&](int link) {
        const auto it = std::find(p.links.begin(), p.links.end(), link);
        if (it != p.links.end()) return static_cast<int>(it - p.links.begin());
        p.links.push_back(link);
        return static_cast<int>(p.links.size()) - 1;
    };
    for (const int f : feet) p.foot.push_back(at(f));
    for (const ShapeReach& r : shapes) p.shape.push_back(at(r.linkIndex()));
    return p;
}

// Frames a … b of the input, posing the pass's links of `body`.
void passFrames(Body& body, const FramePassInput& in, const ShapeReaches& shapes, const PassLinks& pl, int a, int b,
                bool slide, PassPart& r)
{
    const std::size_t nH = in.feet->size();
    const std::vector<char>& contact = *in.contact;
    auto on = [&](int f, std::size_t h) { return contact[static_cast<std::size_t>(f - in.first) * nH + h] != 0; };
    // The support polygon is known when every sole's corners fit in it at once.
    int cornerCount = 0;
    for (const Sole* sole : *in.soles) cornerCount += sole ? sole->numCorners() : 0;
    const bool margin = in.zmp && cornerCount <= kMaxSupportPoints;
    std::array<Vector3, kMaxSupportPoints> corners;
    std::vector<Vector3> down(nH, Vector3::Zero()); // where each foot on the floor touched down
    std::vector<char> was(nH, 0);
    // Nothing to pose without feet and shapes: every frame is in flight then.
    const std::unique_ptr<MotionLinkPoses> posed = pl.links.empty() ? nullptr : std::make_unique<MotionLinkPoses>(body, pl.links);
    MotionLinkPoses* const poses = posed.get();
    if (slide) {
        // A phase on the floor at the share's first frame may have begun in an earlier share.
        for (std::size_t h = 0; h < nH; ++h) {
            if (!on(a, h)) continue;
            int d = a;
            while (d > in.first && on(d - 1, h)) --d;
            poses->poseFrames(*in.motion, d, 1);
            down[h] = soleCentre(poses->position(d, pl.foot[h]), poses->attitude(d, pl.foot[h]), (*in.soles)[h]);
            was[h] = 1;
        }
    }
    const double rate = in.motion->frameRate();
    for (int f = a; f <= b; ++f) {
        if (poses) poseLinksFor(*poses, *in.motion, f, a, b);
        ++r.frames;
        int n = 0;
        bool any = false, sizeless = false;
        for (std::size_t h = 0; h < nH; ++h) {
            if (!on(f, h)) {
                was[h] = 0;
                continue;
            }
            any = true;
            const Vector3& position = poses->position(f, pl.foot[h]);
            const Matrix3& attitude = poses->attitude(f, pl.foot[h]);
            const Sole* sole = (*in.soles)[h];
            if (slide) {
                const Vector3 c = soleCentre(position, attitude, sole);
                if (!was[h]) down[h] = c;
                was[h] = 1;
                const double d = (c - down[h]).head<2>().norm();
                if (d > r.slideMax) {
                    r.slideMax = d;
                    r.slideSlot = static_cast<int>(h);
                }
            }
            if (margin) {
                if (sole && sole->hasSize()) n += sole->placeCorners(position, attitude, corners.data() + n);
                else sizeless = true;
            }
        }
        if (!any) {
            ++r.flight;
        } else if (margin) {
            if (sizeless) {
                r.soleless = true;
            } else {
                const double d = signedDistanceToSupportHull((*in.zmp)[static_cast<std::size_t>(f - in.first)],
                                                             corners.data(), n);
                ++r.supported;
                if (d < 0.0) ++r.outside;
                if (d < r.marginMin) {
                    r.marginMin = d;
                    r.marginTime = in.timeOrigin + f / rate;
                }
            }
        }
        if (!shapes.empty()) {
            double lowest = kInfinity;
            for (std::size_t k = 0; k < shapes.size(); ++k) {
                const int i = pl.shape[k];
                const Vector3 up = poses->attitude(f, i).row(2).transpose(); // the world's up, link coordinates
                lowest = std::min(lowest, poses->position(f, i).z() + shapes[k].lowestAlong(up));
            }
            const double depth = in.floorHeight - lowest;
            r.penetrationMax = std::max(r.penetrationMax, depth);
            if (depth > kPenetrationTolerance) ++r.penetrating;
        }
    }
}

MotionMetrics metricsOf(const std::vector<PassPart>& parts, bool withZmp, const std::vector<int>& feet,
                        const Body& body)
{
    MotionMetrics m;
    m.measured = true;
    PassPart all;
    for (const PassPart& p : parts) { // in frame order: the first of equal figures, as on one thread
        all.frames += p.frames;
        all.supported += p.supported;
        all.outside += p.outside;
        all.penetrating += p.penetrating;
        all.flight += p.flight;
        all.soleless = all.soleless || p.soleless;
        if (p.marginMin < all.marginMin) {
            all.marginMin = p.marginMin;
            all.marginTime = p.marginTime;
        }
        all.penetrationMax = std::max(all.penetrationMax, p.penetrationMax);
        if (p.slideMax > all.slideMax) {
            all.slideMax = p.slideMax;
            all.slideSlot = p.slideSlot;
        }
    }
    m.frames = all.frames;
    m.supportKnown = withZmp && !all.soleless && all.supported > 0;
    if (m.supportKnown) {
        m.zmpOutsideShare = static_cast<double>(all.outside) / all.supported;
        m.supportMarginMin = all.marginMin;
        m.supportMarginTime = all.marginTime;
    }
    const double frames = std::max(1, all.frames);
    m.penetrationShare = all.penetrating / frames;
    m.penetrationMax = all.penetrationMax;
    m.footSlideMax = all.slideMax;
    if (all.slideSlot >= 0) m.footSlideLink = body.link(feet[static_cast<std::size_t>(all.slideSlot)])->name;
    m.flightShare = all.flight / frames;
    return m;
}

// The pass over the input's frames in shares of up to numThreads threads, its parts appended
// to `parts` in frame order.
void passShares(Body& body, const FramePassInput& in, const ShapeReaches& shapes, int numThreads, bool slide,
                std::vector<PassPart>& parts)
{
    const PassLinks links = passLinksOf(*in.feet, shapes);
    FrameShares shares = splitFrames(in.first, in.last, numThreads, kMinShareFrames);
    std::vector<BodyPtr> bodies;
    for (int k = 0; k + 1 < shares.shares; ++k) {
        bodies.push_back(body.clone());
        if (!bodies.back()) {
            bodies.clear();
            shares = splitFrames(in.first, in.last, 1, 1);
            break;
        }
    }
    const std::size_t at = parts.size();
    parts.resize(at + static_cast<std::size_t>(shares.shares));
    runShares(shares, [&](int k) {
        Body& b = k + 1 < shares.shares ? *bodies[static_cast<std::size_t>(k)] : body;
        passFrames(b, in, shapes, links, shares.begin(k), shares.end(k), slide, parts[at + static_cast<std::size_t>(k)]);
    });
}

}  // namespace

MotionMetrics measureFrames(Body& body, const FramePassInput& in, int numThreads)
{
    if (!in.motion || !in.contact || !in.feet || !in.soles || in.last < in.first ||
        in.motion->numFrames() <= in.last || in.feet->size() != in.soles->size() ||
        in.contact->size() != static_cast<std::size_t>(in.last - in.first + 1) * in.feet->size() ||
        (in.zmp && in.zmp->size() != static_cast<std::size_t>(in.last - in.first + 1))) {
        return MotionMetrics();
    }
    std::vector<PassPart> parts;
    passShares(body, in, shapeReachesOf(in.shapes), numThreads, true, parts);
    return metricsOf(parts, in.zmp != nullptr, *in.feet, body);
}

std::vector<char> jobContactFlags(const MotionJob& job, const FrameWindows& w)
{
    const std::size_t n = static_cast<std::size_t>(job.numContactLinks());
    std::vector<char> flags(static_cast<std::size_t>(std::max(0, w.numFrames())) * n, 0);
    for (int f = w.beginFrame; f <= w.endFrame; ++f) {
        const double t = w.seekTime(f);
        for (std::size_t slot = 0; slot < n; ++slot) {
            flags[static_cast<std::size_t>(f - w.beginFrame) * n + slot] = job.isContact(static_cast<int>(slot), t) ? 1 : 0;
        }
    }
    return flags;
}

double metricsFloorHeight(const DenseMotionProviderOptions& options)
{
    return options.contacts.floorHeight ? *options.contacts.floorHeight : 0.0;
}

MotionMetrics measureGenerated(MotionJob& job, const BodyMotion& motion, const FrameWindows& w,
                               const ZmpTrack& track, double floorHeight, int numThreads)
{
    const int nH = job.numContactLinks();
    std::vector<int> feet;
    std::vector<const Sole*> soles;
    for (int h = 0; h < nH; ++h) {
        feet.push_back(job.contactLink(h));
        soles.push_back(job.sole(h));
    }
    const std::vector<char> contact = jobContactFlags(job, w);
    FramePassInput in;
    in.motion = &motion;
    in.first = w.beginFrame;
    in.last = w.endFrame;
    in.contact = &contact;
    in.feet = &feet;
    in.soles = &soles;
    in.zmp = static_cast<int>(track.zmp.size()) == w.numFrames() ? &track.zmp : nullptr;
    in.floorHeight = floorHeight;
    in.shapes = &job.model.shapes;
    MotionMetrics m = measureFrames(*job.body(), in, numThreads);
    m.errorKnown = m.measured && track.valid;
    m.zmpErrorMax = m.errorKnown ? track.maxHorizontal : 0.0;
    return m;
}

// ---- A dense motion as read --------------------------------------------------------------

namespace {

// The recording's frames i0 … i1 as a motion at `rate`, frame k at time t0 + k / rate: the
// frames themselves where they are evenly spaced, else the recording interpolated (joints and
// root position linearly, the root attitude along the shorter arc).
struct RecordedFrames {
    const DenseMotion* d = nullptr;
    int i0 = 0, i1 = -1;
    bool even = true;
    double t0 = 0.0, rate = 1.0;

    int count() const { return i1 - i0 + 1; }
    // Fills frame k of `out` (its link 0 the root), joints in Body order.
    void write(int k, int at, BodyMotion& out) const
    {
        const int nJ = out.numJoints();
        if (even) {
            const int i = i0 + k;
            for (int j = 0; j < nJ; ++j) out.jointValueSeq().at(at, j) = d->jointValues(j, i);
            Affine3& T = out.linkPositionSeq().at(at, 0);
            T.setIdentity();
            T.linear() = d->rootAttitude(i);
            T.translation() = d->rootPositions[static_cast<std::size_t>(i)];
            return;
        }
        const double t = std::min(t0 + k / rate, d->times[static_cast<std::size_t>(i1)]);
        int i = static_cast<int>(std::upper_bound(d->times.begin() + i0, d->times.begin() + i1 + 1, t) - d->times.begin()) - 1;
        i = std::clamp(i, i0, std::max(i0, i1 - 1));
        const int n = std::min(i + 1, i1);
        const double span = d->times[static_cast<std::size_t>(n)] - d->times[static_cast<std::size_t>(i)];
        const double s = span > 0.0 ? std::clamp((t - d->times[static_cast<std::size_t>(i)]) / span, 0.0, 1.0) : 0.0;
        for (int j = 0; j < nJ; ++j) out.jointValueSeq().at(at, j) = (1.0 - s) * d->jointValues(j, i) + s * d->jointValues(j, n);
        const Eigen::Quaterniond qa(d->rootAttitude(i)), qb(d->rootAttitude(n));
        Affine3& T = out.linkPositionSeq().at(at, 0);
        T.setIdentity();
        T.linear() = qa.slerp(s, qb).toRotationMatrix();
        T.translation() = (1.0 - s) * d->rootPositions[static_cast<std::size_t>(i)] + s * d->rootPositions[static_cast<std::size_t>(n)];
    }
};

RecordedFrames recordedFrames(const DenseMotion& d, double beginTime, double endTime)
{
    RecordedFrames r;
    r.d = &d;
    const int n = d.numFrames();
    r.i0 = 0;
    while (r.i0 < n && d.times[static_cast<std::size_t>(r.i0)] < beginTime - 1e-9) ++r.i0;
    r.i1 = n - 1;
    while (r.i1 >= r.i0 && d.times[static_cast<std::size_t>(r.i1)] > endTime + 1e-9) --r.i1;
    if (r.count() < 2) return r;
    const double first = d.times[static_cast<std::size_t>(r.i0)], last = d.times[static_cast<std::size_t>(r.i1)];
    const double step = (last - first) / (r.count() - 1);
    r.t0 = first;
    r.rate = 1.0 / step;
    // Evenly spaced to a millionth of a frame: the frames as they are.
    for (int i = r.i0; i < r.i1 && r.even; ++i) {
        const double dt = d.times[static_cast<std::size_t>(i) + 1] - d.times[static_cast<std::size_t>(i)];
        r.even = std::fabs(dt - step) <= 1e-6 * step;
    }
    return r;
}

// The recording's feet: the provider's when it took the motion, else the links the options or
// the file's contact columns name, else every link with a sole but the root.
void recordedFeet(const MotionJob& job, const DenseMotionProviderOptions& options, std::vector<int>& feet,
                  std::vector<const Sole*>& soles, std::vector<Sole>& own)
{
    const Body& body = *job.body();
    if (job.densePoses) {
        for (std::size_t h = 0; h < job.densePoses->feet().size(); ++h) {
            feet.push_back(job.densePoses->feet()[h]);
            soles.push_back(&job.densePoses->sole(static_cast<int>(h)));
        }
        return;
    }
    std::vector<int> links;
    for (const std::string& name : options.feet) {
        if (const Link* l = body.link(name)) links.push_back(l->index);
    }
    if (links.empty()) links = job.dense.contactLinks;
    if (links.empty()) {
        for (const Sole& s : job.model.soles()) links.push_back(s.linkIndex);
    }
    own.reserve(links.size());
    for (int link : links) {
        if (link < 0 || link >= body.numLinks() || link == body.rootLink()->index) continue;
        if (std::find(feet.begin(), feet.end(), link) != feet.end()) continue;
        Sole s;
        feet.push_back(link);
        own.push_back(job.model.findSole(link, s) ? s : Sole());
    }
    for (std::size_t h = 0; h < feet.size(); ++h) soles.push_back(own[h].linkIndex >= 0 ? &own[h] : nullptr);
}

// A recording is measured in pieces of this many frames, each with its own copy of the frames
// as a motion, so that a long one is never held twice whole.
constexpr int kPieceFrames = 65536;

}  // namespace

MotionMetrics measureRecording(MotionJob& job, const FrameWindows& w, const DenseMotionProviderOptions& options,
                               double gravity, int numThreads, const std::vector<Vector3>* desired)
{
    MotionMetrics m;
    const DenseMotion& d = job.dense;
    if (!job.body() || d.numFrames() < 2 || d.numJoints() != job.body()->numJoints()) return m;
    const RecordedFrames frames = recordedFrames(d, w.beginTime, w.endTime);
    if (frames.count() < 2) return m;
    Body& body = *job.body();
    const int n = frames.count();

    std::vector<int> feet;
    std::vector<const Sole*> soles;
    std::vector<Sole> own;
    recordedFeet(job, options, feet, soles, own);
    const std::size_t nH = feet.size();

    // Where each foot's sole centre is at every frame: what the contacts are inferred from and
    // how far a foot slides. (The frames in pieces, as below.)
    std::vector<std::vector<Vector3>> centres(nH, std::vector<Vector3>(static_cast<std::size_t>(n)));
    std::vector<double> times(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) times[static_cast<std::size_t>(k)] = frames.t0 + k / frames.rate;
    double lowest = kInfinity;
    BodyMotion piece;
    piece.setFrameRate(frames.rate);
    if (nH > 0) {
        MotionLinkPoses poses(body, feet);
        for (int a = 0; a < n; a += kPieceFrames) {
            const int b = std::min(n - 1, a + kPieceFrames - 1);
            piece.setDimension(b - a + 1, body.numJoints(), 1);
            for (int k = a; k <= b; ++k) frames.write(k, k - a, piece);
            for (int k = a; k <= b; ++k) {
                poseLinksFor(poses, piece, k - a, 0, b - a);
                for (std::size_t h = 0; h < nH; ++h) {
                    const int slot = static_cast<int>(h);
                    const Vector3 c = soleCentre(poses.position(k - a, slot), poses.attitude(k - a, slot), soles[h]);
                    centres[h][static_cast<std::size_t>(k)] = c;
                    lowest = std::min(lowest, c.z());
                }
            }
        }
    }
    // Contacts: the file's columns, else inferred from the frames as read.
    const double floorForContacts = options.contacts.floorHeight ? *options.contacts.floorHeight : lowest;
    std::vector<std::vector<char>> flags(nH);
    for (std::size_t h = 0; h < nH; ++h) {
        const auto it = std::find(d.contactLinks.begin(), d.contactLinks.end(), feet[h]);
        if (it != d.contactLinks.end() && frames.even) {
            const std::vector<char>& given = d.contacts[static_cast<std::size_t>(it - d.contactLinks.begin())];
            flags[h].assign(given.begin() + frames.i0, given.begin() + frames.i1 + 1);
        } else if (it != d.contactLinks.end()) {
            // Resampled: each frame takes the flag of the frame as read at or before it.
            const std::vector<char>& given = d.contacts[static_cast<std::size_t>(it - d.contactLinks.begin())];
            flags[h].resize(static_cast<std::size_t>(n));
            for (int k = 0; k < n; ++k) {
                const auto at = std::upper_bound(d.times.begin() + frames.i0, d.times.begin() + frames.i1 + 1,
                                                 times[static_cast<std::size_t>(k)] + 1e-12);
                flags[h][static_cast<std::size_t>(k)] = given[static_cast<std::size_t>(std::max<std::ptrdiff_t>(frames.i0, at - d.times.begin() - 1))];
            }
        } else {
            flags[h] = inferContacts(times, centres[h], floorForContacts, options.contacts);
        }
    }
    // Foot slide, from the sole centres: along each contact phase, from its first frame.
    double slide = 0.0;
    int slideSlot = -1;
    for (std::size_t h = 0; h < nH; ++h) {
        Vector3 down = Vector3::Zero();
        for (int k = 0; k < n; ++k) {
            if (!flags[h][static_cast<std::size_t>(k)]) continue;
            if (k == 0 || !flags[h][static_cast<std::size_t>(k) - 1]) down = centres[h][static_cast<std::size_t>(k)];
            const double s = (centres[h][static_cast<std::size_t>(k)] - down).head<2>().norm();
            if (s > slide) {
                slide = s;
                slideSlot = static_cast<int>(h);
            }
        }
    }
    std::vector<std::vector<Vector3>>().swap(centres);

    // The desired ZMP of the frames in the comparison window: the run's of the written frames
    // interpolated at each frame's time where it is given (the frames coincide when the run
    // keeps the motion's rate), else the provider's where it took the motion (a frame without
    // one keeps the previous one, as desiredZmpSeq does).
    const double errorFrom = w.statsBegin / w.frameRate, errorTo = w.statsEnd / w.frameRate;
    PoseProvider* provider = desired && static_cast<int>(desired->size()) == w.numFrames() ? nullptr : job.provider;
    const bool fromRun = !provider && desired && !desired->empty() && static_cast<int>(desired->size()) == w.numFrames();
    auto desiredAt = [&](double t) {
        // Frame f of the run is sought at w.seekTime(f), f / rate within the motion's span.
        const double at = std::clamp(t * w.frameRate, static_cast<double>(w.beginFrame), static_cast<double>(w.endFrame));
        const int f = std::min(static_cast<int>(std::floor(at)), w.endFrame - 1);
        const double s = std::clamp(at - f, 0.0, 1.0);
        const std::size_t i = static_cast<std::size_t>(std::max(0, f - w.beginFrame));
        const std::size_t j = std::min(i + 1, desired->size() - 1);
        return Vector3((1.0 - s) * (*desired)[i] + s * (*desired)[j]);
    };
    const double zmpHeight = fromRun ? desired->front().z()
                             : provider && provider->seek(frames.t0) && provider->zmp() ? provider->zmp()->z()
                                                                                       : floorForContacts;

    // The pieces: each frame's ZMP (the stencil's neighbours included), then the pass.
    std::vector<PassPart> parts;
    double errorMax = 0.0;
    bool errorKnown = false;
    Vector3 lastDesired = Vector3::Zero();
    const ShapeReaches shapes = shapeReachesOf(&job.model.shapes);
    std::vector<char> contact;
    for (int a = 0; a < n; a += kPieceFrames) {
        const int b = std::min(n - 1, a + kPieceFrames - 1);
        const int from = std::max(0, a - 1), to = std::min(n - 1, b + 1);
        piece.setDimension(to - from + 1, body.numJoints(), 1);
        for (int k = from; k <= to; ++k) frames.write(k, k - from, piece);
        const MotionZmp z = calcMotionZmp(body, piece, a - from, b - from, gravity, zmpHeight, numThreads);
        if (static_cast<int>(z.zmp.size()) != b - a + 1) return MotionMetrics();
        contact.assign(static_cast<std::size_t>(b - a + 1) * nH, 0);
        for (int k = a; k <= b; ++k) {
            for (std::size_t h = 0; h < nH; ++h) contact[static_cast<std::size_t>(k - a) * nH + h] = flags[h][static_cast<std::size_t>(k)];
        }
        FramePassInput in;
        in.motion = &piece;
        in.first = a - from;
        in.last = b - from;
        in.timeOrigin = frames.t0 + from / frames.rate;
        in.contact = &contact;
        in.feet = &feet;
        in.soles = &soles;
        in.zmp = &z.zmp;
        in.floorHeight = metricsFloorHeight(options);
        in.shapes = &job.model.shapes;
        passShares(body, in, shapes, numThreads, false, parts);
        if (!provider && !fromRun) continue;
        for (int k = a; k <= b; ++k) {
            const double t = frames.t0 + k / frames.rate;
            if (t < errorFrom - 1e-9 || t > errorTo + 1e-9) continue;
            if (fromRun) {
                lastDesired = desiredAt(t);
            } else {
                provider->seek(t);
                if (const boost::optional<Vector3> z0 = provider->zmp()) lastDesired = *z0;
            }
            errorKnown = true;
            const Vector3 e = lastDesired - z.zmp[static_cast<std::size_t>(k - a)];
            errorMax = std::max(errorMax, std::hypot(e.x(), e.y()));
        }
    }
    m = metricsOf(parts, true, feet, body);
    m.footSlideMax = slide;
    m.footSlideLink = slideSlot >= 0 ? body.link(feet[static_cast<std::size_t>(slideSlot)])->name : std::string();
    m.errorKnown = errorKnown;
    m.zmpErrorMax = errorMax;
    return m;
}

// ---- The repair ----------------------------------------------------------------------------

RepairMetrics measureRepair(MotionJob& job, const BodyMotion& result, const FrameWindows& w,
                            const std::vector<Vector3>& unbalancedRoot, int numThreads)
{
    RepairMetrics r;
    if (!job.body()) return r;
    const Body& body = *job.body();
    const int nJ = std::min(body.numJoints(), result.numJoints());
    const int first = std::max(0, w.beginFrame), last = std::min(w.endFrame, result.numFrames() - 1);
    if (last < first || result.numLinks() < 1) return r;
    std::vector<char> revolute(static_cast<std::size_t>(nJ), 0);
    for (int j = 0; j < nJ; ++j) revolute[static_cast<std::size_t>(j)] = body.joint(j)->jointType == JointType::Revolute;
    struct Part {
        double shiftMax = 0.0, shiftSquares = 0.0, changeMax = 0.0;
        int changeJoint = -1, frames = 0;
        void shift(double d)
        {
            shiftMax = std::max(shiftMax, d);
            shiftSquares += d * d;
            ++frames;
        }
        void change(int j, double d)
        {
            if (d > changeMax) {
                changeMax = d;
                changeJoint = j;
            }
        }
    };
    std::vector<Part> parts;
    const DenseMotion& d = job.dense;
    if (job.kind == MotionFileKind::Dense) {
        // Against the frames as read, interpolated at each written frame's time.
        if (d.numFrames() < 2 || d.numJoints() != body.numJoints()) return r;
        parts.resize(1);
        Part& p = parts[0];
        int i = 0;
        const int n = d.numFrames();
        for (int f = first; f <= last; ++f) {
            const double t = w.seekTime(f);
            while (i + 2 < n && d.times[static_cast<std::size_t>(i) + 1] <= t) ++i;
            const double span = d.times[static_cast<std::size_t>(i) + 1] - d.times[static_cast<std::size_t>(i)];
            const double s = std::clamp((t - d.times[static_cast<std::size_t>(i)]) / span, 0.0, 1.0);
            const Vector3 root = (1.0 - s) * d.rootPositions[static_cast<std::size_t>(i)] +
                                 s * d.rootPositions[static_cast<std::size_t>(i) + 1];
            p.shift((result.linkPositionSeq().at(f, 0).translation() - root).head<2>().norm());
            for (int j = 0; j < nJ; ++j) {
                if (!revolute[static_cast<std::size_t>(j)]) continue;
                const double q = (1.0 - s) * d.jointValues(j, i) + s * d.jointValues(j, i + 1);
                p.change(j, std::fabs(result.jointValueSeq().at(f, j) - q));
            }
        }
    } else {
        // Against the unbalanced root positions and the key poses as the provider interpolates
        // them, unshifted: a long motion's frames on threads, each with a provider of its own.
        if (!job.provider || static_cast<int>(unbalancedRoot.size()) < last - first + 1) return r;
        FrameShares shares = splitFrames(first, last, numThreads, kMinShareFrames);
        std::vector<BodyPtr> bodies;
        std::vector<std::unique_ptr<PoseProvider>> providers;
        for (int k = 0; k + 1 < shares.shares; ++k) {
            bodies.push_back(body.clone());
            providers.push_back(bodies.back() ? job.newProvider(bodies.back()) : nullptr);
            if (!providers.back()) {
                providers.clear();
                shares = splitFrames(first, last, 1, 1);
                break;
            }
        }
        parts.resize(static_cast<std::size_t>(shares.shares));
        runShares(shares, [&](int k) {
            PoseProvider& provider = k + 1 < shares.shares ? *providers[static_cast<std::size_t>(k)] : *job.provider;
            Part& p = parts[static_cast<std::size_t>(k)];
            std::vector<boost::optional<double>> q;
            for (int f = shares.begin(k); f <= shares.end(k); ++f) {
                p.shift((result.linkPositionSeq().at(f, 0).translation() - unbalancedRoot[static_cast<std::size_t>(f - first)])
                            .head<2>()
                            .norm());
                if (!provider.seek(w.seekTime(f))) continue;
                provider.getJointPositions(q);
                for (int j = 0; j < nJ && j < static_cast<int>(q.size()); ++j) {
                    if (revolute[static_cast<std::size_t>(j)] && q[static_cast<std::size_t>(j)]) {
                        p.change(j, std::fabs(result.jointValueSeq().at(f, j) - *q[static_cast<std::size_t>(j)]));
                    }
                }
            }
        });
    }
    double squares = 0.0;
    int frames = 0, joint = -1;
    for (const Part& p : parts) { // in frame order: the first of equal changes, as on one thread
        r.waistShiftMax = std::max(r.waistShiftMax, p.shiftMax);
        squares += p.shiftSquares;
        frames += p.frames;
        if (p.changeMax > r.jointChangeMax) {
            r.jointChangeMax = p.changeMax;
            joint = p.changeJoint;
        }
    }
    r.measured = frames > 0;
    r.waistShiftRms = frames > 0 ? std::sqrt(squares / frames) : 0.0;
    if (joint >= 0) r.jointChangeJoint = body.joint(joint)->jointName;
    return r;
}

}  // namespace vlm::apps
