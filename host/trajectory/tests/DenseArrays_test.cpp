// Arrays made into a dense motion: the same frames as the file of the same samples, and one
// line naming the array for what does not fit.
#include <cmath>
#include <string>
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

// What does not fit is named by its array, as Python's from_arrays says it.
TEST(DenseArraysTest, WhatDoesNotFitIsNamedByItsArray)
{
    const test::Humanoid h = test::loadHumanoid();
    const int nJ = h.body()->numJoints();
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
        void (*change)(DenseArrays&);
        const char* message;
    };
    const Case cases[] = {
        {"rate", [](DenseArrays& a) { a.sampleRate = 0.0; }, "fps must be a positive number"},
        {"one sample", [](DenseArrays& a) { a.rootPosition.conservativeResize(1, 3); }, "root_pos needs at least 2 samples"},
        {"joints", [](DenseArrays& a) { a.jointValues.conservativeResize(4, 3); },
         "joint_pos must have the shape (4, 21): one column per joint of the robot"},
        {"quaternion", [](DenseArrays& a) { a.rootQuaternion.row(2).setZero(); }, "root_quat_xyzw row 2 is zero"},
        {"not finite", [](DenseArrays& a) { a.jointValues(1, 3) = std::nan(""); },
         "joint_pos row 1, column 3 is not a finite number"},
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
