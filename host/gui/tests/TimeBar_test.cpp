#include "host/gui/TimeBar.h"
#include <cfloat>
#include <cmath>
#include <gtest/gtest.h>

using vlm::TimeBar;

namespace {

TEST(TimeBar, SingleInstanceWithUsableDefaults)
{
    TimeBar* bar = TimeBar::instance();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar, TimeBar::instance());
    TimeBar fresh;
    EXPECT_EQ(fresh.minTime(), 0.0);
    EXPECT_GT(fresh.maxTime(), fresh.minTime());
    EXPECT_GT(fresh.frameRate(), 0.0);
}

TEST(TimeBar, StoresAnyFiniteRangeEvenAnEmptyOne)
{
    TimeBar bar;
    EXPECT_TRUE(bar.setTimeRange(1.5, 4.0));
    EXPECT_EQ(bar.minTime(), 1.5);
    EXPECT_EQ(bar.maxTime(), 4.0);
    // An inverted range is kept as given: the balance hook collapses it, not the bar.
    EXPECT_TRUE(bar.setTimeRange(3.0, 1.0));
    EXPECT_EQ(bar.minTime(), 3.0);
    EXPECT_EQ(bar.maxTime(), 1.0);
    EXPECT_FALSE(bar.setTimeRange(0.0, INFINITY));
    EXPECT_FALSE(bar.setTimeRange(NAN, 1.0));
    EXPECT_EQ(bar.minTime(), 3.0);
    EXPECT_EQ(bar.maxTime(), 1.0);
}

TEST(TimeBar, RefusesFrameRatesThatAreNotPositiveAndFinite)
{
    TimeBar bar;
    EXPECT_TRUE(bar.setFrameRate(200.0));
    for (double bad : {0.0, -100.0, static_cast<double>(NAN), static_cast<double>(INFINITY)}) {
        EXPECT_FALSE(bar.setFrameRate(bad)) << bad;
        EXPECT_EQ(bar.frameRate(), 200.0);
    }
}

}  // namespace
