#pragma once
#include <vector>
#include <boost/shared_ptr.hpp>
#include "host/EigenTypes.h"
#include "host/Export.h"

namespace vlm {

// A frames × parts table, row-major: one row per frame, one column per part (joint, link).
template <typename T>
class MultiSeq {
public:
    class Row {
    public:
        Row(T* data, int size) : data_(data), size_(size) {}
        T& operator[](int i) const { return data_[i]; }
        int size() const { return size_; }
        T* begin() const { return data_; }
        T* end() const { return data_ + size_; }
    private:
        T* data_;
        int size_;
    };

    int numFrames() const { return numFrames_; }
    int numParts() const { return numParts_; }
    Row frame(int f) { return Row(data_.data() + static_cast<std::size_t>(f) * numParts_, numParts_); }
    T& at(int f, int part) { return data_[static_cast<std::size_t>(f) * numParts_ + part]; }
    const T& at(int f, int part) const { return data_[static_cast<std::size_t>(f) * numParts_ + part]; }

    // Resizes the table. Entries present before keep their values; new entries get
    // `initial` when clearNewElements, otherwise a copy of the last frame's entry of their
    // column (or `initial` where there is none).
    void setDimension(int numFrames, int numParts, bool clearNewElements, const T& initial)
    {
        std::vector<T> next(static_cast<std::size_t>(numFrames) * numParts, initial);
        const int keepFrames = std::min(numFrames, numFrames_);
        const int keepParts = std::min(numParts, numParts_);
        for (int f = 0; f < numFrames; ++f) {
            const int src = f < keepFrames ? f : (clearNewElements ? -1 : keepFrames - 1);
            if (src < 0) continue;
            for (int j = 0; j < keepParts; ++j) {
                next[static_cast<std::size_t>(f) * numParts + j] = at(src, j);
            }
        }
        data_.swap(next);
        numFrames_ = numFrames;
        numParts_ = numParts;
    }

private:
    std::vector<T> data_;
    int numFrames_ = 0;
    int numParts_ = 0;
};

// A per-frame sequence of 3-vectors, indexed by frame.
class VLM_HOST_EXPORT Vector3Seq {
public:
    int numFrames() const { return static_cast<int>(data_.size()); }
    void setNumFrames(int n, bool clearNewElements = true)
    {
        const Vector3 fill = (clearNewElements || data_.empty()) ? Vector3::Zero() : data_.back();
        data_.resize(n, fill);
    }
    Vector3& operator[](int f) { return data_[f]; }
    const Vector3& operator[](int f) const { return data_[f]; }

private:
    std::vector<Vector3> data_;
};

using MultiValueSeq = MultiSeq<double>;
using MultiAffine3Seq = MultiSeq<Affine3>;
using Vector3SeqPtr = boost::shared_ptr<Vector3Seq>;

// A robot motion sampled at a fixed frame rate: joint values, link poses (world) and the
// ZMP relative to the root link, frame by frame. Frame f stands for the time f / frameRate().
class VLM_HOST_EXPORT BodyMotion {
public:
    BodyMotion();
    // A copy is a copy: it holds a relative ZMP sequence of its own, not the original's.
    BodyMotion(const BodyMotion& other);
    BodyMotion& operator=(const BodyMotion& other);
    // A moved-from motion is left empty, with a ZMP sequence of its own.
    BodyMotion(BodyMotion&& other) noexcept;
    BodyMotion& operator=(BodyMotion&& other) noexcept;

    double frameRate() const { return frameRate_; } // [frames/s]
    void setFrameRate(double rate) { frameRate_ = rate; }
    int numFrames() const { return jointValueSeq_.numFrames(); }
    int numJoints() const { return jointValueSeq_.numParts(); }
    int numLinks() const { return linkPositionSeq_.numParts(); }

    // Resizes all three sequences to numFrames frames (the relative ZMP sequence to at
    // least numFrames). New entries are zero (identity for link poses) when clearNewElements,
    // otherwise copies of the last frame that was there before.
    void setDimension(int numFrames, int numJoints, int numLinks, bool clearNewElements = true);

    MultiValueSeq& jointValueSeq() { return jointValueSeq_; }
    const MultiValueSeq& jointValueSeq() const { return jointValueSeq_; }
    MultiAffine3Seq& linkPositionSeq() { return linkPositionSeq_; }
    const MultiAffine3Seq& linkPositionSeq() const { return linkPositionSeq_; }
    // ZMP in the root link's coordinates, per frame [m]. The motion's own sequence: whoever
    // holds the pointer edits this motion's ZMP.
    Vector3SeqPtr relativeZmpSeq() const { return relativeZmpSeq_; }

private:
    double frameRate_ = 100.0;
    MultiValueSeq jointValueSeq_;
    MultiAffine3Seq linkPositionSeq_;
    Vector3SeqPtr relativeZmpSeq_;
};

// A motion shared by those who show, check or write it (the host's motion items, a run's result).
using BodyMotionPtr = boost::shared_ptr<BodyMotion>;

class Body;

// Poses `body` as frame `frame` of `motion` has it: the joint values and the root link's pose
// (link 0), every other link by forward kinematics (positions only). Joints beyond the
// motion's keep their values.
VLM_HOST_EXPORT void poseBody(Body& body, const BodyMotion& motion, int frame);

}  // namespace vlm
