#include "host/trajectory/DenseMotionProvider.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include "host/EigenUtil.h"
#include "host/trajectory/CsvText.h"
#include "host/trajectory/DenseChecks.h"

namespace vlm {

namespace {

double smoothStep(double u)
{
    u = std::clamp(u, 0.0, 1.0);
    return u * u * u * (10.0 + u * (-15.0 + 6.0 * u));
}

// Second derivatives of the natural cubic splines through the columns of `values` at
// `times` (one spline per row), by the tridiagonal system of the spline's continuity.
Eigen::MatrixXd naturalSplineCurvatures(const std::vector<double>& times, const Eigen::MatrixXd& values)
{
    const int n = static_cast<int>(times.size());
    Eigen::MatrixXd M = Eigen::MatrixXd::Zero(values.rows(), n);
    if (n < 3) return M;
    std::vector<double> c(static_cast<std::size_t>(n), 0.0); // eliminated upper diagonal
    auto h = [&](int i) { return times[static_cast<std::size_t>(i) + 1] - times[static_cast<std::size_t>(i)]; };
    for (int i = 1; i < n - 1; ++i) {
        const double a = h(i - 1), b = 2.0 * (h(i - 1) + h(i)), u = h(i);
        const double denom = b - a * c[static_cast<std::size_t>(i) - 1];
        M.col(i) = (6.0 * ((values.col(i + 1) - values.col(i)) / h(i) - (values.col(i) - values.col(i - 1)) / h(i - 1)) -
                    a * M.col(i - 1)) / denom;
        c[static_cast<std::size_t>(i)] = u / denom;
    }
    for (int i = n - 3; i >= 1; --i) M.col(i) -= c[static_cast<std::size_t>(i)] * M.col(i + 1);
    return M;
}

// Zero-phase Gaussian low-pass of every row of `values` over `times` (standard deviation
// sigma [s], kernel cut at 3 sigma; near the ends the kernel is cut and renormalised).
void gaussianFilter(const std::vector<double>& times, double sigma, Eigen::MatrixXd& values)
{
    const int n = static_cast<int>(times.size());
    const Eigen::MatrixXd raw = values;
    int lo = 0, hi = 0;
    for (int f = 0; f < n; ++f) {
        const double t = times[static_cast<std::size_t>(f)];
        while (t - times[static_cast<std::size_t>(lo)] > 3.0 * sigma) ++lo;
        while (hi + 1 < n && times[static_cast<std::size_t>(hi) + 1] - t <= 3.0 * sigma) ++hi;
        double sum = 0.0;
        values.col(f).setZero();
        for (int k = lo; k <= hi; ++k) {
            const double d = (times[static_cast<std::size_t>(k)] - t) / sigma;
            const double w = std::exp(-0.5 * d * d);
            values.col(f) += w * raw.col(k);
            sum += w;
        }
        values.col(f) /= sum;
    }
}

std::string format(double v, const char* f)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

}  // namespace

bool checkOptions(const DenseMotionProviderOptions& o, std::string* error)
{
    auto fail = [&](const char* what) {
        if (error) *error = what;
        return false;
    };
    const ContactOptions& c = o.contacts;
    if (!(c.heightThreshold > 0.0 && std::isfinite(c.heightThreshold))) return fail("the contact height threshold must be finite and above 0 m");
    if (!(c.speedThreshold > 0.0 && std::isfinite(c.speedThreshold))) return fail("the contact speed threshold must be finite and above 0 m/s");
    if (!(c.minPhaseDuration >= 0.0 && std::isfinite(c.minPhaseDuration))) return fail("the minimum contact phase duration must be finite and at least 0 s");
    if (!(c.speedWindow >= 0.0 && std::isfinite(c.speedWindow))) return fail("the contact speed window must be finite and at least 0 s");
    if (!(c.edgeTolerance >= 0.0 && std::isfinite(c.edgeTolerance))) return fail("the contact edge tolerance must be finite and at least 0 m");
    if (c.floorHeight && !std::isfinite(*c.floorHeight)) return fail("the floor height must be finite (m)");
    if (!(o.filterTime >= 0.0 && std::isfinite(o.filterTime))) return fail("the filter time must be finite and at least 0 s");
    return true;
}

void DenseMotionProvider::clear()
{
    body_.reset();
    numJoints_ = 0;
    frames_ = std::make_shared<Frames>(); // a copy keeps the old ones
    zmpChannel_ = -1;
    movesWithWaist_.clear();
    feet_.clear();
    soles_.clear();
    limbs_ = LimbSolver();
    inferred_.clear();
    phases_.clear();
    slides_.clear();
    footPositions_.clear();
    footAttitudes_.clear();
    baseLinkIndex_ = -1;
    zmp_ = boost::none;
}

std::unique_ptr<PoseProvider> DenseMotionProvider::cloneFor(const BodyPtr& body) const
{
    if (!canPoseInstead(body, body_)) return nullptr;
    std::unique_ptr<DenseMotionProvider> copy(new DenseMotionProvider(*this));
    copy->body_ = body;
    copy->clearSeekFailure();
    return copy;
}

double DenseMotionProvider::initBytesPerFrame(int numJoints)
{
    // Times; values and curvatures of every channel (joints, root, desired ZMP); the filter's
    // copies of the pose channels; per foot its recorded pose, sole centre, pinned sole and
    // contact flag.
    const double channels = numJoints + 9.0, pose = numJoints + 7.0;
    return 8.0 + 16.0 * channels + 16.0 * pose + 2.0 * (24.0 + 72.0 + 24.0 + 24.0 + 1.0);
}

bool DenseMotionProvider::init(BodyPtr body, const DenseMotion& motion, const std::vector<Sole>& modelSoles,
                               std::string* error, const Options& options)
{
    try {
        return initFrames(std::move(body), motion, modelSoles, error, options);
    } catch (const std::bad_alloc&) {
        clear();
        if (error) *error = (motion.sourceName.empty() ? std::string("motion") : motion.sourceName) +
                            ": out of memory while preparing the motion";
        return false;
    }
}

bool DenseMotionProvider::initFrames(BodyPtr body, const DenseMotion& motion, const std::vector<Sole>& modelSoles,
                                     std::string* error, const Options& options)
{
    clear();
    auto fail = [&](const std::string& where, const std::string& why) {
        if (error) *error = where + ": " + why;
        clear();
        return false;
    };
    const std::string file = motion.sourceName.empty() ? std::string("motion") : motion.sourceName;
    if (!body) return fail(file, "no body to move");
    std::string optionError;
    if (!checkOptions(options, &optionError)) return fail(file, optionError);
    const int nJ = body->numJoints();
    const int nF = motion.numFrames();
    if (motion.numJoints() != nJ || motion.jointValues.cols() != nF || nF < 2 ||
        static_cast<int>(motion.rootPositions.size()) != nF || static_cast<int>(motion.rootQuaternions.size()) != nF) {
        return fail(file, "the motion does not match the body (was it read for another?)");
    }
    for (int f = 1; f < nF; ++f) {
        if (!(motion.times[static_cast<std::size_t>(f)] > motion.times[static_cast<std::size_t>(f) - 1])) {
            return fail(motion.where(f), "times do not increase");
        }
    }
    body_ = body;
    numJoints_ = nJ;
    frames_->times = motion.times;
    const int root = body->rootLink()->index;

    // Feet.
    std::vector<std::string> linkNames;
    for (int i = 0; i < body->numLinks(); ++i) linkNames.push_back(body->link(i)->name);
    std::vector<int> candidates;
    if (!options.feet.empty()) {
        for (const std::string& name : options.feet) {
            const Link* l = body->link(name);
            if (!l) {
                const std::string close = csv::closeMatches(name, linkNames);
                return fail(file, "no foot link " + csv::quoted(name) +
                                      (close.empty() ? std::string() : " (did you mean " + close + "?)"));
            }
            candidates.push_back(l->index);
        }
    } else if (!motion.contactLinks.empty()) {
        candidates = motion.contactLinks;
    } else {
        for (const Sole& s : lowestSoles(*body, modelSoles)) candidates.push_back(s.linkIndex);
    }
    std::vector<char> isLimbJoint(static_cast<std::size_t>(nJ), 0);
    int maxLimbJoints = 0;
    std::vector<LimbIk> limbs;
    for (int link : candidates) {
        if (link < 0 || link >= body->numLinks() || link == root) continue;
        if (std::find(feet_.begin(), feet_.end(), link) != feet_.end()) continue;
        LimbIk limb;
        std::string why;
        const bool named = !options.feet.empty() || !motion.contactLinks.empty();
        if (!limb.init(*body, root, link, options.ikMethod, &why)) {
            if (named) return fail(file, "foot " + csv::quoted(body->link(link)->name) + ": " + why);
            continue; // a sole that no limb moves (a box on the waist, say) is no foot
        }
        bool shared = false;
        for (int i = 0; i < limb.numJoints(); ++i) shared = shared || isLimbJoint[static_cast<std::size_t>(limb.jointId(i))];
        if (shared) return fail(file, "foot " + csv::quoted(body->link(link)->name) + " shares its joints with another foot");
        for (int i = 0; i < limb.numJoints(); ++i) isLimbJoint[static_cast<std::size_t>(limb.jointId(i))] = 1;
        maxLimbJoints = std::max(maxLimbJoints, limb.numJoints());
        feet_.push_back(link);
        limbs.push_back(std::move(limb));
        Sole sole;
        sole.linkIndex = link;
        for (const Sole& s : modelSoles) {
            if (s.linkIndex == link) sole = s;
        }
        soles_.push_back(sole);
    }
    if (feet_.empty()) {
        return fail(file, "the model has no foot: no lowest link with a sole (collision shapes to stand on) that a "
                          "limb from the root moves; name the feet with --feet A,B (and give a foot without "
                          "collision shapes its sole with --sole LINK=LENGTH,WIDTH)");
    }
    std::string coupling;
    if (!limbs_.init(*body, std::move(limbs), options.waistOrientation, &coupling)) return fail(file, coupling);
    const int nH = static_cast<int>(feet_.size());
    movesWithWaist_.assign(static_cast<std::size_t>(body->numLinks()), 1);
    for (int j = 0; j < body->numLinks(); ++j) {
        for (const Link* l = body->link(j); l; l = l->parent) {
            if (l->isMovable() && isLimbJoint[static_cast<std::size_t>(l->jointId)]) movesWithWaist_[static_cast<std::size_t>(j)] = 0;
        }
    }

    // Channels: joints, root position, root quaternion (signs made continuous), desired ZMP.
    rootChannel_ = nJ;
    const int nC = nJ + 7 + (motion.hasDesiredZmp ? 2 : 0);
    zmpChannel_ = motion.hasDesiredZmp ? nJ + 7 : -1;
    frames_->values.resize(nC, nF);
    frames_->values.topRows(nJ) = motion.jointValues;
    Eigen::Vector4d previous = Eigen::Vector4d::Zero();
    for (int f = 0; f < nF; ++f) {
        frames_->values.block<3, 1>(rootChannel_, f) = motion.rootPositions[static_cast<std::size_t>(f)];
        Eigen::Vector4d q = motion.rootQuaternions[static_cast<std::size_t>(f)].normalized();
        if (q.dot(previous) < 0.0) q = -q;
        previous = q;
        frames_->values.block<4, 1>(rootChannel_ + 3, f) = q;
        if (zmpChannel_ >= 0) frames_->values.block<2, 1>(zmpChannel_, f) = motion.desiredZmp[static_cast<std::size_t>(f)];
    }
    // The recorded pose is filtered; a desired ZMP that the file gives is a target, kept as given.
    if (options.filterTime > 0.0) {
        Eigen::MatrixXd pose = frames_->values.topRows(nJ + 7);
        gaussianFilter(frames_->times, options.filterTime, pose);
        frames_->values.topRows(nJ + 7) = pose;
    }

    // Recorded foot poses per frame.
    limbValues_.setZero(maxLimbJoints);
    std::vector<std::vector<Vector3>> footP(static_cast<std::size_t>(nH), std::vector<Vector3>(static_cast<std::size_t>(nF)));
    std::vector<std::vector<Matrix3>> footR(static_cast<std::size_t>(nH), std::vector<Matrix3>(static_cast<std::size_t>(nF)));
    std::vector<std::vector<Vector3>> soleC(static_cast<std::size_t>(nH), std::vector<Vector3>(static_cast<std::size_t>(nF)));
    for (int f = 0; f < nF; ++f) {
        const Eigen::Vector4d qv = frames_->values.block<4, 1>(rootChannel_ + 3, f).normalized();
        const Matrix3 R0 = Eigen::Quaterniond(qv[3], qv[0], qv[1], qv[2]).toRotationMatrix();
        const Vector3 p0 = frames_->values.block<3, 1>(rootChannel_, f);
        for (int h = 0; h < nH; ++h) {
            const LimbIk& limb = limbs_.limb(h);
            for (int i = 0; i < limb.numJoints(); ++i) limbValues_[i] = frames_->values(limb.jointId(i), f);
            Vector3& p = footP[static_cast<std::size_t>(h)][static_cast<std::size_t>(f)];
            Matrix3& R = footR[static_cast<std::size_t>(h)][static_cast<std::size_t>(f)];
            limb.calcEndPose(p0, R0, limbValues_.data(), p, R);
            soleC[static_cast<std::size_t>(h)][static_cast<std::size_t>(f)] = p + R * soles_[static_cast<std::size_t>(h)].center;
        }
    }
    if (options.contacts.floorHeight) {
        floorHeight_ = *options.contacts.floorHeight;
    } else {
        // The lowest sole centre of the recording itself: the filtered pose (a smoothing of
        // the joints, not of the soles' heights) dips below where the soles stood.
        floorHeight_ = 1e300;
        for (int f = 0; f < nF; ++f) {
            const Eigen::Vector4d qv = motion.rootQuaternions[static_cast<std::size_t>(f)].normalized(); // x, y, z, w
            const Matrix3 R0 = Eigen::Quaterniond(qv[3], qv[0], qv[1], qv[2]).toRotationMatrix();
            const Vector3& p0 = motion.rootPositions[static_cast<std::size_t>(f)];
            for (int h = 0; h < nH; ++h) {
                const LimbIk& limb = limbs_.limb(h);
                for (int i = 0; i < limb.numJoints(); ++i) limbValues_[i] = motion.jointValues(limb.jointId(i), f);
                Vector3 p;
                Matrix3 R;
                limb.calcEndPose(p0, R0, limbValues_.data(), p, R);
                floorHeight_ = std::min(floorHeight_, (p + R * soles_[static_cast<std::size_t>(h)].center).z());
            }
        }
    }

    // Contacts: the file's, else inferred.
    frames_->flags.resize(static_cast<std::size_t>(nH));
    inferred_.assign(static_cast<std::size_t>(nH), 1);
    for (int h = 0; h < nH; ++h) {
        const auto it = std::find(motion.contactLinks.begin(), motion.contactLinks.end(), feet_[static_cast<std::size_t>(h)]);
        if (it != motion.contactLinks.end()) {
            frames_->flags[static_cast<std::size_t>(h)] = motion.contacts[static_cast<std::size_t>(it - motion.contactLinks.begin())];
            inferred_[static_cast<std::size_t>(h)] = 0;
        } else {
            frames_->flags[static_cast<std::size_t>(h)] = inferContacts(frames_->times, soleC[static_cast<std::size_t>(h)], floorHeight_, options.contacts);
        }
    }
    bool any = false;
    for (const auto& fl : frames_->flags) any = any || std::find(fl.begin(), fl.end(), 1) != fl.end();
    if (!any) {
        return fail(motion.where(0) + (motion.lines.empty() ? "" : ":1"),
                    "no contact anywhere: no foot comes within " + format(options.contacts.heightThreshold * 100, "%g") +
                        " cm of the floor (z = " + format(floorHeight_, "%.4g") + " m) slower than " +
                        format(options.contacts.speedThreshold, "%g") + " m/s (check the units and the thresholds)" +
                        contactFailureHint(motion, *body, soleC, floorHeight_, options.contacts, 0, nF - 1));
    }

    // Phases, pinned poses, slides.
    phases_.resize(static_cast<std::size_t>(nH));
    slides_.resize(static_cast<std::size_t>(nH));
    std::vector<std::vector<Vector3>> pinnedSole(static_cast<std::size_t>(nH), std::vector<Vector3>(static_cast<std::size_t>(nF), Vector3::Zero()));
    std::vector<double> heights;
    for (int h = 0; h < nH; ++h) {
        const std::size_t sh = static_cast<std::size_t>(h);
        FootSlide& slide = slides_[sh];
        slide.linkIndex = feet_[sh];
        for (const ContactPhase& cp : contactPhases(frames_->flags[sh])) {
            // The pose it is pinned at: the first frame down at the phase's floor level (its
            // median height), so that a phase whose ends were placed within the edge tolerance
            // does not hold the foot above the floor.
            heights.clear();
            for (int f = cp.first; f <= cp.last; ++f) heights.push_back(soleC[sh][static_cast<std::size_t>(f)].z());
            std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2), heights.end());
            const double level = heights[heights.size() / 2] + 0.1 * options.contacts.edgeTolerance;
            int pinFrame = cp.first;
            while (pinFrame < cp.last && soleC[sh][static_cast<std::size_t>(pinFrame)].z() > level) ++pinFrame;
            int lastDown = cp.last; // the last frame down, before it rises to lift off
            while (lastDown > pinFrame && soleC[sh][static_cast<std::size_t>(lastDown)].z() > level) --lastDown;
            const std::size_t pf = static_cast<std::size_t>(pinFrame);
            Phase ph;
            ph.begin = frames_->times[static_cast<std::size_t>(cp.first)];
            ph.end = frames_->times[static_cast<std::size_t>(cp.last)];
            // Flat on the floor: the recorded heading about the vertical, the sole centre where
            // it was over the floor and at its height. The recording (and its filtering) leaves
            // a foot on the floor tilted or a little above or below it; held as recorded, its
            // lowest corner would pass through the floor and its corners stand at different
            // heights for the whole phase.
            const Matrix3& recorded = footR[sh][pf];
            ph.R = rotFromAxisAngle(Vector3::UnitZ(), std::atan2(recorded(1, 0), recorded(0, 0)));
            Vector3 centre = soleC[sh][pf];
            centre.z() = floorHeight_;
            ph.p = centre - ph.R * soles_[sh].center;
            ph.landOffset = ph.p - footP[sh][static_cast<std::size_t>(cp.first)];
            ph.landRotation = omegaFromRot(ph.R * footR[sh][static_cast<std::size_t>(cp.first)].transpose());
            ph.liftOffset = ph.p - footP[sh][static_cast<std::size_t>(cp.last)];
            ph.liftRotation = omegaFromRot(ph.R * footR[sh][static_cast<std::size_t>(cp.last)].transpose());
            const Vector3 pin = soleC[sh][pf]; // the slide is the recording's
            for (int f = cp.first; f <= cp.last; ++f) {
                pinnedSole[sh][static_cast<std::size_t>(f)] = centre;
                if (f < pinFrame || f > lastDown) continue; // coming down, rising
                const double d = (soleC[sh][static_cast<std::size_t>(f)] - pin).norm();
                if (d > slide.maxSlide) {
                    slide.maxSlide = d;
                    slide.time = frames_->times[static_cast<std::size_t>(f)];
                }
            }
            ++slide.numPhases;
            phases_[sh].push_back(ph);
        }
    }
    int flightFirst = 0, flightLast = 0;
    if (!frames_->schedule.init(frames_->times, feet_, frames_->flags, pinnedSole, &flightFirst, &flightLast)) {
        return fail(motion.where(flightFirst) + (motion.lines.empty() ? "" : ":1"),
                    "no foot is in contact from " + format(frames_->times[static_cast<std::size_t>(flightFirst)], "%.4g") + " s to " +
                        format(frames_->times[static_cast<std::size_t>(flightLast)], "%.4g") + " s (frames " + std::to_string(flightFirst) +
                        " to " + std::to_string(flightLast) +
                        "): a flight phase cannot be balanced (give the contacts or loosen the thresholds)" +
                        contactFailureHint(motion, *body, soleC, floorHeight_, options.contacts, flightFirst, flightLast));
    }

    frames_->curvatures = naturalSplineCurvatures(frames_->times, frames_->values);
    // Values a reader lets through stay finite here and between the frames (the spline's
    // curvature terms scale with the step squared); a motion made otherwise may not.
    bool finite = frames_->values.allFinite() && frames_->curvatures.allFinite();
    for (int f = 0; f + 1 < nF && finite; ++f) {
        const double h = frames_->times[static_cast<std::size_t>(f) + 1] - frames_->times[static_cast<std::size_t>(f)];
        finite = std::isfinite(h * h * (frames_->curvatures.col(f).cwiseAbs().maxCoeff() +
                                        frames_->curvatures.col(f + 1).cwiseAbs().maxCoeff()));
    }
    if (!finite) return fail(file, "the motion's values or times are beyond what its interpolation can hold finite");

    channels_.setZero(nC);
    jointValues_.setZero(nJ);
    footPositions_.assign(static_cast<std::size_t>(nH), Vector3::Zero());
    footAttitudes_.assign(static_cast<std::size_t>(nH), Matrix3::Identity());
    seek(beginTime());
    clearSeekFailure();
    return true;
}

int DenseMotionProvider::segmentAt(double t) const
{
    const int last = static_cast<int>(frames_->times.size()) - 2;
    if (segment_ > last) segment_ = 0;
    if (frames_->times[static_cast<std::size_t>(segment_)] <= t && t < frames_->times[static_cast<std::size_t>(segment_) + 1]) return segment_;
    // The next segment is the common case of a run through the frames.
    if (segment_ < last && frames_->times[static_cast<std::size_t>(segment_) + 1] <= t && t < frames_->times[static_cast<std::size_t>(segment_) + 2]) {
        return ++segment_;
    }
    const int k = static_cast<int>(std::upper_bound(frames_->times.begin(), frames_->times.end(), t) - frames_->times.begin()) - 1;
    segment_ = std::clamp(k, 0, last);
    return segment_;
}

void DenseMotionProvider::evaluate(double t)
{
    const int k = segmentAt(t);
    const double h = frames_->times[static_cast<std::size_t>(k) + 1] - frames_->times[static_cast<std::size_t>(k)];
    const double a = std::clamp((frames_->times[static_cast<std::size_t>(k) + 1] - t) / h, 0.0, 1.0), b = 1.0 - a;
    const double ca = (a * a * a - a) * h * h / 6.0, cb = (b * b * b - b) * h * h / 6.0;
    channels_.noalias() = a * frames_->values.col(k) + b * frames_->values.col(k + 1) + ca * frames_->curvatures.col(k) + cb * frames_->curvatures.col(k + 1);
}

bool DenseMotionProvider::seek(double time, int waistLinkIndex, const Vector3& waistTranslation)
{
    const bool valid = waistLinkIndex >= 0 && body_ && waistLinkIndex < body_->numLinks() &&
                       movesWithWaist_[static_cast<std::size_t>(waistLinkIndex)] && waistTranslation.allFinite();
    return seekAt(time, valid ? waistTranslation : Vector3::Zero(), valid);
}

bool DenseMotionProvider::seek(double time) { return seekAt(time, Vector3::Zero(), true); }

bool DenseMotionProvider::seekAt(double time, const Vector3& shift, bool shiftValid)
{
    if (frames_->times.empty()) return false;
    bool ok = shiftValid;
    if (!std::isfinite(time)) {
        time = frames_->times.front();
        ok = false;
    }
    const double t = std::clamp(time, frames_->times.front(), frames_->times.back());
    evaluate(t);
    ok = ok && channels_.allFinite();
    const Vector3 recordedRoot = channels_.segment<3>(rootChannel_);
    const Eigen::Vector4d qv = channels_.segment<4>(rootChannel_ + 3).normalized();
    rootAttitude_ = Eigen::Quaterniond(qv[3], qv[0], qv[1], qv[2]).toRotationMatrix();
    rootPosition_ = recordedRoot + shift;
    jointValues_ = channels_.head(numJoints_);
    const bool shifted = shift != Vector3::Zero();

    std::vector<LimbTarget>& targets = limbs_.targets();
    for (std::size_t h = 0; h < feet_.size(); ++h) {
        const LimbIk& limb = limbs_.limb(static_cast<int>(h));
        const std::vector<Phase>& phases = phases_[h];
        // The phase at or before t.
        const auto it = std::upper_bound(phases.begin(), phases.end(), t,
                                         [](double x, const Phase& p) { return x < p.begin; });
        const Phase* previous = it == phases.begin() ? nullptr : &*(it - 1);
        const Phase* next = it == phases.end() ? nullptr : &*it;
        LimbTarget& target = targets[h];
        Vector3& p = target.p;
        Matrix3& R = target.R;
        target.solve = shifted;
        target.contact = previous && t <= previous->end;
        if (target.contact) {
            p = previous->p;
            R = previous->R;
            target.solve = true;
        } else {
            // In the air: the recorded pose, plus the offsets of the phases around the flight
            // (lift-off fading out, touch-down fading in).
            for (int i = 0; i < limb.numJoints(); ++i) limbValues_[i] = jointValues_[limb.jointId(i)];
            limb.calcEndPose(recordedRoot, rootAttitude_, limbValues_.data(), p, R);
            const double from = previous ? previous->end : frames_->times.front();
            const double to = next ? next->begin : frames_->times.back();
            const double s = to > from ? smoothStep((t - from) / (to - from)) : 1.0;
            Vector3 offset = Vector3::Zero(), rotation = Vector3::Zero();
            if (previous) {
                offset += (next ? 1.0 - s : 1.0) * previous->liftOffset;
                rotation += (next ? 1.0 - s : 1.0) * previous->liftRotation;
            }
            if (next) {
                offset += s * next->landOffset;
                rotation += s * next->landRotation;
            }
            if (offset != Vector3::Zero() || rotation != Vector3::Zero()) {
                p += offset;
                const double angle = rotation.norm();
                if (angle > 0.0) R = rotFromAxisAngle(rotation / angle, angle) * R;
                target.solve = true;
            }
        }
    }
    ok = limbs_.solve(t, rootPosition_, rootAttitude_, jointValues_) && ok;
    for (std::size_t h = 0; h < feet_.size(); ++h) {
        footPositions_[h] = targets[h].p;
        footAttitudes_[h] = limbs_.endAttitude(static_cast<int>(h));
    }

    ok = ok && jointValues_.allFinite();
    // Feet that roll on their soles fix no pose: the root does.
    baseLinkIndex_ = limbs_.mayTurnEndLinks() ? body_->rootLink()->index : frames_->schedule.baseLinkAt(t);
    if (zmpChannel_ >= 0) {
        zmp_ = Vector3(channels_[zmpChannel_], channels_[zmpChannel_ + 1], floorHeight_);
    } else {
        zmp_ = frames_->schedule.zmpAt(t);
    }
    return ok;
}

bool DenseMotionProvider::getBaseLinkPosition(Vector3& p, Matrix3& R) const
{
    if (body_ && baseLinkIndex_ == body_->rootLink()->index) {
        p = rootPosition_;
        R = rootAttitude_;
        return true;
    }
    for (std::size_t h = 0; h < feet_.size(); ++h) {
        if (feet_[h] != baseLinkIndex_) continue;
        p = footPositions_[h];
        R = footAttitudes_[h];
        return true;
    }
    return false;
}

void DenseMotionProvider::getJointPositions(std::vector<boost::optional<double>>& out_q) const
{
    out_q.resize(static_cast<std::size_t>(numJoints_));
    for (int i = 0; i < numJoints_; ++i) out_q[static_cast<std::size_t>(i)] = jointValues_[i];
}

bool DenseMotionProvider::isContact(int footSlot, double t) const
{
    if (footSlot < 0 || footSlot >= static_cast<int>(phases_.size()) || frames_->times.empty()) return false;
    t = std::clamp(t, frames_->times.front(), frames_->times.back());
    // The phase at or before t (phases are in time order and do not overlap).
    const std::vector<Phase>& phases = phases_[static_cast<std::size_t>(footSlot)];
    const auto it = std::upper_bound(phases.begin(), phases.end(), t,
                                     [](double x, const Phase& p) { return x < p.begin; });
    return it != phases.begin() && t <= (it - 1)->end;
}

std::string DenseMotionProvider::summary() const
{
    std::string s;
    for (std::size_t h = 0; h < feet_.size(); ++h) {
        const FootSlide& sl = slides_[h];
        s += (h ? "; " : "") + body_->link(feet_[h])->name + ": " + std::to_string(sl.numPhases) + " contact phase" +
             (sl.numPhases == 1 ? "" : "s") + (inferred_[h] ? " (inferred)" : " (given)") + ", slid " +
             format(sl.maxSlide * 1000.0, "%.1f") + " mm at most";
        if (sl.maxSlide > 0.0) s += " (at " + format(sl.time, "%.3g") + " s)";
    }
    return s;
}

std::unique_ptr<DenseMotionProvider> loadDenseMotionProvider(const std::string& path, BodyPtr body,
                                                             const JointOrder& order,
                                                             const std::vector<Sole>& modelSoles,
                                                             std::string* error,
                                                             const DenseReadOptions& readOptions,
                                                             const DenseMotionProviderOptions& options,
                                                             DenseMotion* motionOut)
{
    if (!body) {
        if (error) *error = path + ": no body to move";
        return nullptr;
    }
    DenseMotion motion;
    if (!loadDenseMotion(path, *body, order, motion, error, readOptions)) return nullptr;
    auto provider = std::make_unique<DenseMotionProvider>();
    if (!provider->init(body, motion, modelSoles, error, options)) return nullptr;
    if (motionOut) *motionOut = std::move(motion);
    return provider;
}

}  // namespace vlm
