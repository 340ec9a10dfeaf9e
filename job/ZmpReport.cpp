#include "job/ZmpReport.h"
#include "job/ClipMetrics.h"
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include "host/FrameShares.h"
#include "host/ZmpAnalysis.h"

namespace vlm::apps {

std::vector<Vector3> desiredZmpSeq(PoseProvider& provider, const FrameWindows& w,
                                   int* firstMissingFrame)
{
    std::vector<Vector3> out;
    if (firstMissingFrame) *firstMissingFrame = -1;
    if (w.numFrames() <= 0) return out;
    out.reserve(w.numFrames());
    Vector3 last = Vector3::Zero();
    for (int f = w.beginFrame; f <= w.endFrame; ++f) {
        provider.seek(w.seekTime(f));
        if (const boost::optional<Vector3> z = provider.zmp()) {
            last = *z;
        } else if (firstMissingFrame && *firstMissingFrame < 0) {
            *firstMissingFrame = f;
        }
        out.push_back(last);
    }
    return out;
}

std::vector<Vector3> desiredZmpSeq(MotionJob& job, const FrameWindows& w, int* firstMissingFrame,
                                   int numThreads)
{
    const FrameShares shares = splitFrames(w.beginFrame, w.endFrame, numThreads, 16384);
    // Each share's own body and provider; the last share seeks the job's.
    std::vector<BodyPtr> bodies;
    std::vector<std::unique_ptr<PoseProvider>> providers;
    for (int k = 0; k + 1 < shares.shares; ++k) {
        bodies.push_back(job.body()->clone());
        providers.push_back(bodies.back() ? job.newProvider(bodies.back()) : nullptr);
        if (!providers.back()) return desiredZmpSeq(*job.provider, w, firstMissingFrame);
    }
    if (shares.shares == 1) return desiredZmpSeq(*job.provider, w, firstMissingFrame);
    std::vector<Vector3> out(static_cast<std::size_t>(w.numFrames()), Vector3::Zero());
    std::vector<char> missing(out.size(), 0);
    runShares(shares, [&](int k) {
        PoseProvider& p = k + 1 < shares.shares ? *providers[static_cast<std::size_t>(k)] : *job.provider;
        for (int f = shares.begin(k); f <= shares.end(k); ++f) {
            const std::size_t i = static_cast<std::size_t>(f - w.beginFrame);
            p.seek(w.seekTime(f));
            if (const boost::optional<Vector3> z = p.zmp()) {
                out[i] = *z;
            } else {
                missing[i] = 1;
            }
        }
    });
    // A frame without one keeps the previous one, as on one thread.
    if (firstMissingFrame) *firstMissingFrame = -1;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!missing[i]) continue;
        out[i] = i > 0 ? out[i - 1] : Vector3::Zero();
        if (firstMissingFrame && *firstMissingFrame < 0) *firstMissingFrame = w.beginFrame + static_cast<int>(i);
    }
    return out;
}

ZmpTrack analyseZmp(MotionJob& job, const BodyMotion& motion, const FrameWindows& w,
                    const std::vector<Vector3>& desired, double gravity, int numThreads)
{
    ZmpTrack track;
    track.firstFrame = w.beginFrame;
    const int n = w.numFrames();
    if (n < 3 || motion.numFrames() <= w.endFrame || motion.numLinks() < 1 ||
        static_cast<int>(desired.size()) != n) {
        return track;
    }
    // Frames before beginFrame were not written, so a motion that starts later than frame 0
    // has no central difference at its first two frames: they repeat the third.
    const int first = w.beginFrame == 0 ? 0 : w.beginFrame + 2;
    MotionZmp z = calcMotionZmp(*job.body(), motion, first, w.endFrame, gravity,
                                desired.front().z(), numThreads);
    if (static_cast<int>(z.zmp.size()) != w.endFrame - first + 1) return track;
    if (first == w.beginFrame) {
        track.zmp = std::move(z.zmp);
        track.cm = std::move(z.cm);
    } else {
        track.zmp.reserve(n);
        track.cm.reserve(n);
        for (int f = w.beginFrame; f < first; ++f) {
            track.zmp.push_back(z.zmp.front());
            track.cm.push_back(z.cm.front());
        }
        track.zmp.insert(track.zmp.end(), z.zmp.begin(), z.zmp.end());
        track.cm.insert(track.cm.end(), z.cm.begin(), z.cm.end());
    }

    const int from = std::max(w.statsBegin, first), to = w.statsEnd;
    if (to < from) return track;
    double sx = 0.0, sy = 0.0;
    for (int f = from; f <= to; ++f) {
        const Vector3 e = desired[f - w.beginFrame] - track.zmp[f - w.beginFrame];
        track.x.max = std::max(track.x.max, std::fabs(e.x()));
        track.y.max = std::max(track.y.max, std::fabs(e.y()));
        track.maxHorizontal = std::max(track.maxHorizontal, std::hypot(e.x(), e.y()));
        sx += e.x() * e.x();
        sy += e.y() * e.y();
    }
    const double count = to - from + 1;
    track.x.rms = std::sqrt(sx / count);
    track.y.rms = std::sqrt(sy / count);
    track.valid = true;
    return track;
}

double signedDistanceToHull(const Vector3& p, const Vector3* points, int n)
{
    return signedDistanceToSupportHull(p, points, std::min(n, kMaxHullPoints));
}

namespace {

// Copies of the job's body for all shares but the last (which poses the job's own); empty
// when a copy cannot be made, and then the frames stay on one thread.
std::vector<BodyPtr> shareBodies(const MotionJob& job, FrameShares& shares)
{
    std::vector<BodyPtr> bodies;
    for (int k = 0; k + 1 < shares.shares; ++k) {
        bodies.push_back(job.body()->clone());
        if (!bodies.back()) {
            shares = splitFrames(shares.first, shares.first + shares.count - 1, 1, 1);
            return {};
        }
    }
    return bodies;
}

Body& shareBody(MotionJob& job, std::vector<BodyPtr>& bodies, const FrameShares& shares, int k)
{
    return k + 1 < shares.shares ? *bodies[static_cast<std::size_t>(k)] : *job.body();
}

// fn(body, k, result) for every share k of the written frames on up to numThreads threads,
// each posing a body of its own; the shares' results, in frame order.
template <typename Result, typename Fn>
std::vector<Result> overShares(MotionJob& job, const FrameWindows& w, int numThreads, Fn fn)
{
    FrameShares shares = splitFrames(w.beginFrame, w.endFrame, numThreads, 16384);
    std::vector<BodyPtr> bodies = shareBodies(job, shares);
    std::vector<Result> found(static_cast<std::size_t>(shares.shares));
    runShares(shares, [&](int k) {
        fn(shareBody(job, bodies, shares, k), shares.begin(k), shares.end(k), found[static_cast<std::size_t>(k)]);
    });
    return found;
}

}  // namespace

// The contact links' poses for frame f of the frames first … last, taken in chunks of
// MotionLinkPoses::kMaxFrames frames as f reaches each.
void poseLinksFor(MotionLinkPoses& poses, const BodyMotion& motion, int f, int first, int last)
{
    if ((f - first) % MotionLinkPoses::kMaxFrames == 0) {
        poses.poseFrames(motion, f, std::min(MotionLinkPoses::kMaxFrames, last - f + 1));
    }
}

// Link::index of each of the job's contact links.
std::vector<int> contactLinks(const MotionJob& job)
{
    std::vector<int> links(static_cast<std::size_t>(job.numContactLinks()));
    for (int h = 0; h < job.numContactLinks(); ++h) links[static_cast<std::size_t>(h)] = job.contactLink(h);
    return links;
}

FootDrift footDrift(MotionJob& job, const BodyMotion& motion, const FrameWindows& w, int numThreads)
{
    FootDrift out;
    const std::size_t nH = static_cast<std::size_t>(job.numContactLinks());
    if (nH == 0 || motion.numFrames() <= w.endFrame || w.numFrames() <= 0) return out;
    const std::vector<char> contact = jobContactFlags(job, w);
    auto inContact = [&](int f, std::size_t h) {
        return contact[static_cast<std::size_t>(f - w.beginFrame) * nH + h] != 0;
    };
    const std::vector<int> links = contactLinks(job);
    const std::vector<FootDrift> found = overShares<FootDrift>(job, w, numThreads, [&](Body& body, int a, int last, FootDrift& r) {
        MotionLinkPoses poses(body, links);
        // Where each link in contact at the share's first frame touched down: its phase may
        // have begun in an earlier share.
        std::vector<char> wasContact(nH, 0);
        std::vector<Vector3> start(nH, Vector3::Zero());
        for (std::size_t h = 0; h < nH; ++h) {
            if (!inContact(a, h)) continue;
            int down = a;
            while (down > w.beginFrame && inContact(down - 1, h)) --down;
            poses.poseFrames(motion, down, 1);
            start[h] = poses.position(down, static_cast<int>(h));
            wasContact[h] = 1;
        }
        for (int f = a; f <= last; ++f) {
            poseLinksFor(poses, motion, f, a, last);
            for (std::size_t h = 0; h < nH; ++h) {
                if (!inContact(f, h)) {
                    wasContact[h] = 0;
                    continue;
                }
                const Link* link = body.link(links[h]);
                const Vector3& position = poses.position(f, static_cast<int>(h));
                if (!wasContact[h]) start[h] = position; // touch-down: where it stays
                wasContact[h] = 1;
                const double d = (position - start[h]).norm();
                if (d > r.max) {
                    r.max = d;
                    r.link = link->name;
                    r.time = f / w.frameRate;
                }
            }
        }
    });
    for (const FootDrift& r : found) { // in frame order: the first of equal drifts, as on one thread
        if (r.max > out.max) out = r;
    }
    return out;
}

SoleTilt soleTilt(MotionJob& job, const BodyMotion& motion, const FrameWindows& w, int numThreads)
{
    SoleTilt out;
    const std::size_t nH = static_cast<std::size_t>(job.numContactLinks());
    if (nH == 0 || motion.numFrames() <= w.endFrame || w.numFrames() <= 0) return out;
    const std::vector<char> contact = jobContactFlags(job, w);
    const std::vector<int> links = contactLinks(job);
    const std::vector<SoleTilt> found = overShares<SoleTilt>(job, w, numThreads, [&](Body& body, int first, int last, SoleTilt& r) {
        MotionLinkPoses poses(body, links);
        for (int f = first; f <= last; ++f) {
            const char* on = &contact[static_cast<std::size_t>(f - w.beginFrame) * nH];
            poseLinksFor(poses, motion, f, first, last);
            for (std::size_t h = 0; h < nH; ++h) {
                if (!on[h]) continue;
                const Link* link = body.link(links[h]);
                // The angle between the sole's normal and the vertical, from its cosine and sine.
                const Vector3 normal = poses.attitude(f, static_cast<int>(h)).col(2);
                const double tilt = std::atan2(normal.head<2>().norm(), normal.z());
                if (!r.known || tilt > r.max) {
                    r.max = tilt;
                    r.link = link->name;
                    r.time = f / w.frameRate;
                }
                r.known = true;
            }
        }
    });
    for (const SoleTilt& r : found) { // in frame order: the first of equal tilts, as on one thread
        if (r.known && (!out.known || r.max > out.max)) out = r;
    }
    return out;
}

const SettingSpec& soleTiltToleranceSetting()
{
    static const SettingSpec s{"sole-tilt-tolerance", SettingKind::Number, 0.0, 90.0, 2, 0.1, 0.5, "deg",
                               "the tilt a sole on the floor may keep before --strict fails the run",
                               {}};
    return s;
}

LimitViolation jointLimitViolation(const Body& body, const BodyMotion& motion,
                                   const FrameWindows& w)
{
    LimitViolation out;
    const int nJ = std::min(body.numJoints(), motion.numJoints());
    const int last = std::min(w.endFrame, motion.numFrames() - 1);
    // Frame by frame, as the values lie in memory: per joint its first frame beyond a limit and
    // how far beyond it goes at most.
    std::vector<int> first(static_cast<std::size_t>(nJ), -1);
    std::vector<double> furthest(static_cast<std::size_t>(nJ), 0.0);
    for (int f = std::max(0, w.beginFrame); f <= last; ++f) {
        for (int j = 0; j < nJ; ++j) {
            const Link* joint = body.joint(j);
            const double q = motion.jointValueSeq().at(f, j);
            const double beyond = std::max(joint->jointLowerLimit - q, q - joint->jointUpperLimit);
            // Limits are compared to rounding: a value written at its limit is within it.
            if (beyond <= 1e-9) continue;
            const std::size_t i = static_cast<std::size_t>(j);
            if (first[i] < 0) first[i] = f;
            furthest[i] = std::max(furthest[i], beyond);
        }
    }
    double worst = 0.0;
    for (int j = 0; j < nJ; ++j) {
        const std::size_t i = static_cast<std::size_t>(j);
        if (first[i] < 0 || !(furthest[i] > worst)) continue;
        worst = furthest[i];
        const Link* joint = body.joint(j);
        const double q = motion.jointValueSeq().at(first[i], j);
        out.joint = joint->jointName;
        out.value = q;
        out.limit = q < joint->jointLowerLimit ? joint->jointLowerLimit : joint->jointUpperLimit;
        out.time = first[i] / w.frameRate;
    }
    return out;
}

namespace {

// Whether the corners of every contact link's sole fit in one support polygon's points at once.
bool soleCornersFit(const MotionJob& job)
{
    int n = 0;
    for (int h = 0; h < job.numContactLinks(); ++h) {
        if (const Sole* sole = job.sole(h)) n += sole->numCorners();
    }
    return n <= kMaxHullPoints;
}

}  // namespace

std::vector<std::vector<Eigen::Vector2d>> supportPolygons(MotionJob& job, const BodyMotion& motion,
                                                          const FrameWindows& w)
{
    std::vector<std::vector<Eigen::Vector2d>> out;
    const int nH = job.numContactLinks();
    if (w.numFrames() <= 0 || motion.numFrames() <= w.endFrame || !soleCornersFit(job)) return out;
    out.resize(static_cast<std::size_t>(w.numFrames()));
    Body& body = *job.body();
    std::array<Vector3, kMaxHullPoints> corners, hull;
    for (int f = w.beginFrame; f <= w.endFrame; ++f) {
        int n = 0;
        const double t = w.seekTime(f);
        poseBody(body, motion, f);
        for (int h = 0; h < nH; ++h) {
            const Sole* sole = job.sole(h);
            if (!job.isContact(h, t) || !sole || !sole->hasSize()) continue;
            const Link* link = body.link(job.contactLink(h));
            n += sole->placeCorners(link->position, link->attitude, &corners[static_cast<std::size_t>(n)]);
        }
        const int k = supportHull(corners.data(), n, hull.data());
        std::vector<Eigen::Vector2d>& polygon = out[static_cast<std::size_t>(f - w.beginFrame)];
        for (int i = 0; i < k; ++i) polygon.push_back(hull[static_cast<std::size_t>(i)].head<2>());
    }
    return out;
}

SupportMargin supportMargin(MotionJob& job, const BodyMotion& motion, const FrameWindows& w,
                            const ZmpTrack& track, int numThreads)
{
    // The margin is one of the metrics of the motion's frames (job/ClipMetrics.h).
    SupportMargin out;
    if (!track.valid) return out;
    const MotionMetrics m = measureGenerated(job, motion, w, track, 0.0, numThreads);
    out.known = m.supportKnown;
    if (out.known) {
        out.min = m.supportMarginMin;
        out.time = m.supportMarginTime;
    }
    return out;
}

}  // namespace vlm::apps
