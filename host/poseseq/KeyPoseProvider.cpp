#include "host/poseseq/KeyPoseProvider.h"
#include <algorithm>
#include <cmath>
#include "host/EigenUtil.h"
#include "host/poseseq/Interpolation.h"

namespace vlm {

namespace {

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

bool KeyPoseProvider::init(BodyPtr body, const KeyPoseSeq& seq, const std::vector<Sole>& modelSoles,
                           std::string* error, const Options& options)
{
    clear();
    Failure failure;
    if (!checkKeyPoses(body, seq, failure)) return fail(seq, failure, error);
    body_ = body;
    numJoints_ = body->numJoints();
    heldLinks_ = seq.heldLinks;
    if (!initLimbs(seq, options, failure)) return fail(seq, failure, error);
    initSoles(seq, modelSoles);
    if (!initKeyValues(seq, failure)) return fail(seq, failure, error);
    initKeyVelocities();
    channels_.setZero(keyValues_.rows());
    jointValues_.setZero(numJoints_);
    seek(beginTime());
    clearSeekFailure();
    return true;
}

bool KeyPoseProvider::fail(const KeyPoseSeq& seq, const Failure& failure, std::string* error)
{
    if (error) {
        *error = seq.sourceName + (failure.line > 0 ? ":" + std::to_string(failure.line) : std::string()) +
                 ": " + failure.why;
    }
    clear();
    return false;
}

bool KeyPoseProvider::checkKeyPoses(const BodyPtr& body, const KeyPoseSeq& seq, Failure& failure)
{
    if (!body) return failure.set(0, "no body to move");
    if (seq.keyPoses.empty()) return failure.set(0, "no key poses");
    const std::size_t nJ = static_cast<std::size_t>(body->numJoints());
    for (const KeyPose& key : seq.keyPoses) {
        if (key.jointValues.size() != nJ || key.links.size() != seq.heldLinks.size()) {
            return failure.set(key.line, "the key pose does not match the body (was it loaded for another?)");
        }
    }
    for (std::size_t k = 1; k < seq.keyPoses.size(); ++k) {
        if (!(seq.keyPoses[k].time > seq.keyPoses[k - 1].time)) {
            return failure.set(seq.keyPoses[k].line, "key pose times do not increase");
        }
    }
    for (const int link : seq.heldLinks) {
        if (link < 0 || link >= body->numLinks()) return failure.set(0, "held link index out of range");
    }
    return true;
}

bool KeyPoseProvider::initLimbs(const KeyPoseSeq& seq, const Options& options, Failure& failure)
{
    // Limbs, and the links that move rigidly with the waist.
    const Body& body = *body_;
    const int nH = static_cast<int>(heldLinks_.size());
    std::vector<LimbIk> limbs(static_cast<std::size_t>(nH));
    std::vector<char> isLimbJoint(numJoints_, 0);
    int maxLimbJoints = 0;
    for (int h = 0; h < nH; ++h) {
        std::string why;
        const int link = heldLinks_[h];
        const std::string name = quoted(body.link(link)->name);
        LimbIk& limb = limbs[static_cast<std::size_t>(h)];
        if (!limb.init(body, body.rootLink()->index, link, options.ikMethod, &why)) {
            return failure.set(seq.keyPoses.front().line, "link " + name + ": " + why);
        }
        for (int i = 0; i < limb.numJoints(); ++i) {
            if (isLimbJoint[limb.jointId(i)]) {
                return failure.set(seq.keyPoses.front().line,
                                   "link " + name + " shares its joints with another held link");
            }
            isLimbJoint[limb.jointId(i)] = 1;
        }
        maxLimbJoints = std::max(maxLimbJoints, limb.numJoints());
    }
    std::string why;
    if (!limbs_.init(body, std::move(limbs), options.waistOrientation, &why)) {
        return failure.set(seq.keyPoses.front().line, why);
    }
    movesWithWaist_.assign(body.numLinks(), 1);
    for (int j = 0; j < body.numLinks(); ++j) {
        for (const Link* l = body.link(j); l; l = l->parent) {
            if (l->isMovable() && isLimbJoint[l->jointId]) movesWithWaist_[j] = 0;
        }
    }
    limbValues_.setZero(maxLimbJoints);
    return true;
}

void KeyPoseProvider::initSoles(const KeyPoseSeq& seq, const std::vector<Sole>& modelSoles)
{
    // Soles: the model's, then what the file says.
    const std::size_t nH = heldLinks_.size();
    soles_.assign(nH, Sole());
    for (std::size_t h = 0; h < nH; ++h) {
        soles_[h].linkIndex = heldLinks_[h];
        for (const Sole& s : modelSoles) {
            if (s.linkIndex == heldLinks_[h]) soles_[h] = s;
        }
        for (const SoleOverride& s : seq.soles) {
            if (s.linkIndex != heldLinks_[h]) continue;
            // A centre alone moves the model's sole (its outline goes with it); a size makes the
            // sole that rectangle.
            if (s.center) soles_[h].center = *s.center;
            if (s.size) soles_[h].setRectangle(soles_[h].center, s.size->x(), s.size->y());
        }
    }
}

bool KeyPoseProvider::initKeyValues(const KeyPoseSeq& seq, Failure& failure)
{
    // Channel layout: joints, waist (position, rpy), held links (position, rpy each), ZMP.
    const int nJ = numJoints_;
    const int nH = static_cast<int>(heldLinks_.size());
    const int nK = static_cast<int>(seq.keyPoses.size());
    waistChannel_ = nJ;
    linkChannel_ = nJ + 6;
    zmpChannel_ = linkChannel_ + 6 * nH;
    const int nC = zmpChannel_ + 3;
    keyValues_.setZero(nC, nK);
    keyVelocities_.setZero(nC, nK);
    times_.resize(nK);
    keyBaseLinks_.resize(nK);
    keyHasZmp_.assign(nK, 0);
    keyContact_.assign(static_cast<std::size_t>(nH), std::vector<char>(static_cast<std::size_t>(nK), 0));
    for (int k = 0; k < nK; ++k) {
        const KeyPose& key = seq.keyPoses[k];
        times_[k] = key.time;
        keyBaseLinks_[k] = key.baseLinkIndex;
        auto column = keyValues_.col(k);
        for (int i = 0; i < nJ; ++i) column[i] = key.jointValues[i];
        column.segment<3>(waistChannel_) = key.waistPosition;
        column.segment<3>(waistChannel_ + 3) = key.waistRpy;
        Vector3 contactSum = Vector3::Zero();
        int numContacts = 0;
        for (int h = 0; h < nH; ++h) {
            const KeyPoseLink& held = key.links[h];
            column.segment<3>(linkChannel_ + 6 * h) = held.position;
            column.segment<3>(linkChannel_ + 6 * h + 3) = held.rpy;
            keyContact_[static_cast<std::size_t>(h)][static_cast<std::size_t>(k)] = held.isContact ? 1 : 0;
            if (held.isContact) {
                contactSum += held.position +
                              rotFromRpy(held.rpy.x(), held.rpy.y(), held.rpy.z()) * soles_[h].center;
                ++numContacts;
            }
        }
        for (const int h : limbs_.order()) {
            if (!solveLimbAtKey(seq, k, h, failure)) return false;
        }
        if (limbs_.waistOrientation() == WaistOrientation::Free) solveFreeAtKey(seq, k);
        if (key.zmp) {
            column.segment<3>(zmpChannel_) = *key.zmp;
            keyHasZmp_[k] = 1;
        } else if (numContacts > 0) {
            column.segment<3>(zmpChannel_) = contactSum / numContacts;
            keyHasZmp_[k] = 1;
        }
    }
    return true;
}

bool KeyPoseProvider::solveLimbAtKey(const KeyPoseSeq& seq, int k, int h, Failure& failure)
{
    // The limb once at the key pose, started from the file's values, else from the previous
    // key pose's solution, else from the middle of the joints' ranges (which bends a knee the
    // way it can bend); the result seeds the numerical method between keys.
    const KeyPose& key = seq.keyPoses[k];
    const KeyPoseLink& held = key.links[h];
    const Matrix3 waistR = rotFromRpy(key.waistRpy.x(), key.waistRpy.y(), key.waistRpy.z());
    const Matrix3 R = rotFromRpy(held.rpy.x(), held.rpy.y(), held.rpy.z());
    LimbIk& limb = limbs_.limb(h);
    auto column = keyValues_.col(k);
    // A joint that mimics another limb's joint follows that limb's solution (solved before).
    const double* solvedJoints = column.data();
    bool reached = false;
    for (int attempt = 0; attempt < 3 && !reached; ++attempt) {
        if (attempt == 1 && k == 0) continue;
        for (int i = 0; i < limb.numJoints(); ++i) {
            const Link* j = body_->joint(limb.jointId(i));
            const bool bounded = j->jointLowerLimit > -1e100 && j->jointUpperLimit < 1e100;
            limbValues_[i] = attempt == 0 ? key.jointValues[limb.jointId(i)]
                           : attempt == 1 ? keyValues_(limb.jointId(i), k - 1)
                           : bounded ? 0.5 * (j->jointLowerLimit + j->jointUpperLimit)
                                     : 0.0;
        }
        limb.followOutsideMasters(solvedJoints, limbValues_.data());
        reached = limb.solve(key.waistPosition, waistR, held.position, R, limbValues_.data());
    }
    if (!reached) {
        // Why, from the file's values as the start.
        for (int i = 0; i < limb.numJoints(); ++i) limbValues_[i] = key.jointValues[limb.jointId(i)];
        limb.followOutsideMasters(solvedJoints, limbValues_.data());
        const std::string why = limb.explainFailure(key.waistPosition, waistR, held.position, R,
                                                    limbValues_.data());
        return failure.set(key.line, "link " + quoted(body_->link(heldLinks_[h])->name) +
                                         " cannot be reached from the waist in this key pose" +
                                         (why.empty() ? std::string(" (or only beyond its joints' limits)")
                                                      : ": " + why));
    }
    for (int i = 0; i < limb.numJoints(); ++i) column[limb.jointId(i)] = limbValues_[i];
    return true;
}

void KeyPoseProvider::solveFreeAtKey(const KeyPoseSeq& seq, int k)
{
    // The key pose's limbs once more with the waist free to turn, from their solutions with
    // the waist as given: the values the seeks start from near the key pose. Where it fails,
    // the seek at the key pose says why.
    const KeyPose& key = seq.keyPoses[static_cast<std::size_t>(k)];
    auto column = keyValues_.col(k);
    std::vector<LimbTarget>& targets = limbs_.targets();
    for (std::size_t h = 0; h < heldLinks_.size(); ++h) {
        const KeyPoseLink& held = key.links[h];
        targets[h].p = held.position;
        targets[h].R = rotFromRpy(held.rpy.x(), held.rpy.y(), held.rpy.z());
        targets[h].contact = held.isContact;
        targets[h].solve = true;
    }
    Eigen::VectorXd q = column.head(numJoints_);
    Matrix3 waistR = rotFromRpy(key.waistRpy.x(), key.waistRpy.y(), key.waistRpy.z());
    if (limbs_.solve(key.time, key.waistPosition, waistR, q)) column.head(numJoints_) = q;
    limbs_.clearFailure();
}

void KeyPoseProvider::initKeyVelocities()
{
    // Key velocities; the ends, and the ZMP next to a key without one, are at rest.
    const int nK = static_cast<int>(times_.size());
    const int nC = static_cast<int>(keyValues_.rows());
    for (int k = 1; k + 1 < nK; ++k) {
        const double h1 = times_[k] - times_[k - 1], h2 = times_[k + 1] - times_[k];
        for (int c = 0; c < nC; ++c) {
            if (c >= zmpChannel_ && !(keyHasZmp_[k - 1] && keyHasZmp_[k] && keyHasZmp_[k + 1])) continue;
            const double d1 = (keyValues_(c, k) - keyValues_(c, k - 1)) / h1;
            const double d2 = (keyValues_(c, k + 1) - keyValues_(c, k)) / h2;
            keyVelocities_(c, k) = keyVelocity(h1, d1, h2, d2);
        }
    }
}

void KeyPoseProvider::clear()
{
    body_.reset();
    numJoints_ = 0;
    times_.clear();
    keyBaseLinks_.clear();
    keyHasZmp_.clear();
    keyContact_.clear();
    keyValues_.resize(0, 0);
    keyVelocities_.resize(0, 0);
    heldLinks_.clear();
    soles_.clear();
    limbs_ = LimbSolver();
    movesWithWaist_.clear();
    channels_.resize(0);
    jointValues_.resize(0);
    limbValues_.resize(0);
    baseLinkIndex_ = -1;
    hasZmp_ = false;
}

bool KeyPoseProvider::seek(double time, int waistLinkIndex, const Vector3& waistTranslation)
{
    // The translation applies to the root link when the waist link moves rigidly with it.
    const bool valid = waistLinkIndex >= 0 && body_ && waistLinkIndex < body_->numLinks() &&
                       movesWithWaist_[waistLinkIndex] && waistTranslation.allFinite();
    return seekAt(time, valid ? waistTranslation : Vector3::Zero(), valid);
}

bool KeyPoseProvider::seek(double time) { return seekAt(time, Vector3::Zero(), true); }

bool KeyPoseProvider::seekAt(double time, const Vector3& shift, bool shiftValid)
{
    if (times_.empty()) return false;
    bool ok = shiftValid;
    if (!std::isfinite(time)) {
        time = times_.front();
        ok = false;
    }
    const double t = std::clamp(time, times_.front(), times_.back());
    const int last = static_cast<int>(times_.size()) - 1;
    int k = last;
    if (t < times_.back()) {
        k = static_cast<int>(std::upper_bound(times_.begin(), times_.end(), t) - times_.begin()) - 1;
        const double h = times_[k + 1] - times_[k];
        const HermiteWeights w = quinticHermiteWeights((t - times_[k]) / h);
        channels_.noalias() = keyValues_.col(k) + w.s * (keyValues_.col(k + 1) - keyValues_.col(k)) +
                              (h * w.a) * keyVelocities_.col(k) + (h * w.b) * keyVelocities_.col(k + 1);
        hasZmp_ = keyHasZmp_[k] && keyHasZmp_[k + 1];
    } else {
        channels_ = keyValues_.col(last);
        hasZmp_ = keyHasZmp_[last];
    }

    waistPosition_ = channels_.segment<3>(waistChannel_) + shift;
    waistAttitude_ = rotFromRpy(channels_[waistChannel_ + 3], channels_[waistChannel_ + 4],
                                channels_[waistChannel_ + 5]);
    jointValues_ = channels_.head(numJoints_);
    int baseSlot = -1;
    std::vector<LimbTarget>& targets = limbs_.targets();
    for (int h = 0; h < limbs_.numLimbs(); ++h) {
        const int c = linkChannel_ + 6 * h;
        LimbTarget& target = targets[static_cast<std::size_t>(h)];
        target.p = channels_.segment<3>(c);
        target.R = rotFromRpy(channels_[c + 3], channels_[c + 4], channels_[c + 5]);
        target.contact = keyPoseContactAt(times_, keyContact_[static_cast<std::size_t>(h)], t);
        target.solve = true;
        if (heldLinks_[h] == keyBaseLinks_[k]) {
            baseSlot = h;
            basePosition_ = target.p;
            baseAttitude_ = target.R;
        }
    }
    ok = limbs_.solve(t, waistPosition_, waistAttitude_, jointValues_) && ok;
    // Feet that roll on their soles fix no pose: the waist does.
    if (limbs_.mayTurnEndLinks()) baseSlot = -1;
    if (baseSlot < 0) {
        baseLinkIndex_ = body_->rootLink()->index;
        basePosition_ = waistPosition_;
        baseAttitude_ = waistAttitude_;
    } else {
        baseLinkIndex_ = heldLinks_[baseSlot];
    }
    zmp_ = channels_.segment<3>(zmpChannel_);
    return ok;
}

bool KeyPoseProvider::getBaseLinkPosition(Vector3& p, Matrix3& R) const
{
    if (baseLinkIndex_ < 0) return false;
    p = basePosition_;
    R = baseAttitude_;
    return true;
}

void KeyPoseProvider::getJointPositions(std::vector<boost::optional<double>>& out_q) const
{
    out_q.resize(numJoints_);
    for (int i = 0; i < numJoints_; ++i) out_q[i] = jointValues_[i];
}

boost::optional<Vector3> KeyPoseProvider::zmp() const
{
    if (!hasZmp_) return boost::none;
    return zmp_;
}

std::unique_ptr<PoseProvider> KeyPoseProvider::cloneFor(const BodyPtr& body) const
{
    if (!canPoseInstead(body, body_)) return nullptr;
    std::unique_ptr<KeyPoseProvider> copy(new KeyPoseProvider(*this));
    copy->body_ = body;
    copy->clearSeekFailure();
    return copy;
}

const Sole* KeyPoseProvider::sole(int linkIndex) const
{
    for (std::size_t h = 0; h < heldLinks_.size(); ++h) {
        if (heldLinks_[h] == linkIndex) return &soles_[h];
    }
    return nullptr;
}

std::unique_ptr<KeyPoseProvider> loadKeyPoseProvider(const std::string& path, BodyPtr body,
                                                     const std::vector<Sole>& modelSoles,
                                                     std::string* error,
                                                     const KeyPoseProviderOptions& options)
{
    if (!body) {
        if (error) *error = path + ": no body to move";
        return nullptr;
    }
    KeyPoseSeq seq;
    if (!loadKeyPoseSeq(path, *body, seq, error)) return nullptr;
    auto provider = std::make_unique<KeyPoseProvider>();
    if (!provider->init(body, seq, modelSoles, error, options)) return nullptr;
    return provider;
}

}  // namespace vlm
