#pragma once
// A dense motion given as arrays, sample by sample (numpy arrays from Python, a recording held
// in memory), made into a DenseMotion: from there it goes the way a dense file goes
// (DenseMotionProvider: the recording low-passed, contacts taken from the arrays where given
// and inferred otherwise, feet pinned while in contact), so that the same motion balances the
// same whether it comes as a file or as arrays.
//
// Sample i stands for the time i / sampleRate [s], as a file of format B whose time column
// holds those times.
#include <string>
#include <vector>
#include <Eigen/Core>
#include "host/Body.h"
#include "host/Export.h"
#include "host/trajectory/DenseMotion.h"

namespace vlm {

struct DenseArrays {
    std::string sourceName = "arrays";  // stands for the file in messages
    double sampleRate = 30.0;           // [samples/s]
    Eigen::MatrixXd rootPosition;       // samples × 3, world [m]
    Eigen::MatrixXd rootQuaternion;     // samples × 4, x y z w, link to world (any length but 0)
    Eigen::MatrixXd jointValues;        // samples × joints, Body::joint order [rad or m]
    // Contacts given with the motion: link indices, and per link one flag per sample (1 on the
    // floor); links not named here have their contacts inferred as for a file without them.
    std::vector<int> contactLinks;
    std::vector<std::vector<char>> contacts; // [slot][sample]
    // The desired ZMP, samples × 2 (x, y) or × 3 (z is left out: it lies on the floor), world
    // [m]; empty when not given.
    Eigen::MatrixXd zmp;

    int numSamples() const { return static_cast<int>(rootPosition.rows()); }
};

// The arrays as a dense motion for `body`; false with one line in *error naming the array and
// what is wrong with it ("joint_pos must have the shape (10, 21): one column per joint of the
// robot", "root_quat_xyzw row 3 is zero").
VLM_HOST_EXPORT bool denseMotionFromArrays(const DenseArrays& arrays, const Body& body,
                                           DenseMotion& out, std::string* error = nullptr);

}  // namespace vlm
