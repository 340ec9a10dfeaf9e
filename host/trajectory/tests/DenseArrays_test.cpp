// Arrays made into a dense motion: the same frames as the file of the same samples, and one
// line naming the array for what does not fit.
#include <cmath>
#include <functional>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "host/trajectory/DenseArrays.h"
#include "host/trajectory/tests/DenseTestSupport.h"

namespace {

using namespace vlm;

// The arrays of a dense motion as numpy would hold them: one row per sample.
DenseArrays arraysOf(const DenseMotion& m, double rate)
{
    DenseArrays a;
    a.sampleRate = rate;
    const auto n = static_cast<Eigen::Index>(m.numFrames());
    a.rootPosition.resize(n, 3);
    a.rootQuaternion.resize(n, 4);
    for (Eigen::Index i = 0; i < n; ++i) {
        a.rootPosition.row(i) = m.rootPositions[static_cast<std::size_t>(i)].transpose();
        a.rootQuaternion.row(i) = m.rootQuaternions[static_cast<std::size_t>(i)].transpose();
    }
    a.jointValues = m.jointValues.transpose();
    a.contactLinks = m.contactLinks;
    a.contacts = m.contacts;
    if (m.hasDesiredZmp) {
        a.zmp.resize(n, 2);
        for (Eigen::Index i = 0; i < n; ++i) a.zmp.row(i) = m.desiredZmp[static_cast<std::size_t>(i)].transpose();
    }
    return a;
}

// The sample dense walk (50 frames/s, times i / 50 as written): its arrays give back every
// frame of the file's motion bit for bit, the times too, and nothing the file does not hold.
TEST(DenseArraysTest, TheSamplesOfAFileGiveItsMotion)
{
    const test::Humanoid h = test::loadHumanoid();
    DenseMotion file;
    std::string error;
    ASSERT_TRUE(loadDenseMotion(test::dataPath("motions/walk-dense.csv"), *h.body(), h.order, file, &error)) << error;
    ASSERT_GT(file.numFrames(), 2);
    const double rate = 1.0 / file.times[1];
    ASSERT_EQ(rate, 50.0);
    DenseMotion arrays;
    ASSERT_TRUE(denseMotionFromArrays(arraysOf(file, rate), *h.body(), arrays, &error)) << error;
    EXPECT_EQ(arrays.sourceName, "arrays");
    EXPECT_EQ(arrays.times, file.times);
    EXPECT_EQ(arrays.rootPositions, file.rootPositions);
    EXPECT_EQ(arrays.rootQuaternions, file.rootQuaternions);
    EXPECT_EQ(arrays.jointValues, file.jointValues);
    EXPECT_EQ(arrays.contactLinks, file.contactLinks);
    EXPECT_EQ(arrays.contacts, file.contacts);
    EXPECT_EQ(arrays.hasDesiredZmp, file.hasDesiredZmp);
    EXPECT_TRUE(arrays.extraNames.empty());
}

// What does not fit is named by its array, as Python's from_arrays says it: shapes first (the
// array whose number of samples differs from the others', not one of those that agree), then
// every value by the dense rule with its array, frame (sample) and column.
TEST(DenseArraysTest, WhatDoesNotFitIsNamedByItsArray)
{
    const test::Humanoid h = test::loadHumanoid();
    const int nJ = h.body()->numJoints();
    const int knee = h.body()->joint("l_knee")->jointId;
    auto good = [&] {
        DenseArrays a;
        a.rootPosition = Eigen::MatrixXd::Zero(4, 3);
        a.rootQuaternion = Eigen::MatrixXd::Zero(4, 4);
        a.rootQuaternion.col(3).setOnes();
        a.jointValues = Eigen::MatrixXd::Zero(4, nJ);
        return a;
    };
    struct Case {
        const char* name;
        std::function<void(DenseArrays&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"rate", [](DenseArrays& a) { a.sampleRate = 0.0; }, "fps must be a positive number"},
        {"rate too high", [](DenseArrays& a) { a.sampleRate = 2e5; },
         "fps 200000 is beyond 100000 samples/s, the highest rate a dense motion is read at"},
        {"one sample",
         [](DenseArrays& a) {
             a.rootPosition.conservativeResize(1, 3);
             a.rootQuaternion.conservativeResize(1, 4);
             a.jointValues.conservativeResize(1, a.jointValues.cols());
         },
         "root_pos needs at least 2 samples"},
        {"a short root_pos with contacts",
         [](DenseArrays& a) {
             a.rootPosition.conservativeResize(3, 3);
             a.contactLinks = {0};
             a.contacts = {std::vector<char>(4, 1)};
         },
         "root_pos has 3 samples (rows) where the other arrays have 4"},
        {"no two alike",
         [](DenseArrays& a) {
             a.rootPosition.conservativeResize(3, 3);
             a.rootQuaternion.conservativeResize(2, 4);
         },
         "the arrays do not agree on the number of samples (rows): root_pos 3, root_quat_xyzw 2, joint_pos 4"},
        {"joints", [](DenseArrays& a) { a.jointValues.conservativeResize(4, 3); },
         "joint_pos must have the shape (4, 21): one column per joint of the robot"},
        {"quaternion", [](DenseArrays& a) { a.rootQuaternion.row(2).setZero(); },
         "arrays: array \"root_quat_xyzw\", frame 2, column 0: the root quaternion is zero"},
        {"not finite", [&](DenseArrays& a) { a.jointValues(1, knee) = std::nan(""); },
         "arrays: array \"joint_pos\", frame 1, column " + std::to_string(knee) +
             ": joint \"l_knee\" is not finite (nan)"},
        {"huge", [&](DenseArrays& a) { a.jointValues(3, knee) = 1e308; },
         "arrays: array \"joint_pos\", frame 3, column " + std::to_string(knee) +
             ": joint \"l_knee\" 1e+308 is beyond 10000 (rad or m), outside any joint's range"},
        {"root far", [](DenseArrays& a) { a.rootPosition(2, 1) = -1e6; },
         "arrays: array \"root_pos\", frame 2, column 1: root y -1e+06 m is beyond 10000 m, outside any robot's range"},
        {"zmp infinite",
         [](DenseArrays& a) {
             a.zmp = Eigen::MatrixXd::Zero(4, 2);
             a.zmp(1, 0) = INFINITY;
         },
         "arrays: array \"zmp_desired\", frame 1, column 0: desired ZMP x is not finite (inf)"},
        {"zmp", [](DenseArrays& a) { a.zmp = Eigen::MatrixXd::Zero(4, 4); },
         "zmp_desired must have the shape (4, 2) or (4, 3)"},
        {"no contact", [](DenseArrays& a) { a.contactLinks = {0}; a.contacts = {std::vector<char>(4, 0)}; },
         "contacts: every flag is false (a motion needs a foot on the floor)"},
        {"flags", [](DenseArrays& a) { a.contactLinks = {0}; a.contacts = {std::vector<char>(3, 1)}; },
         "contacts[\"waist\"] must hold one flag per sample (4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DenseArrays a = good();
        c.change(a);
        DenseMotion m;
        std::string error;
        EXPECT_FALSE(denseMotionFromArrays(a, *h.body(), m, &error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(m.numFrames(), 0);
    }
    DenseMotion m;
    std::string error;
    EXPECT_TRUE(denseMotionFromArrays(good(), *h.body(), m, &error)) << error;
    EXPECT_EQ(m.times, (std::vector<double>{0.0, 1.0 / 30.0, 2.0 / 30.0, 3.0 / 30.0}));
}

}  // namespace
