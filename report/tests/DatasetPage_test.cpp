// The dataset page in a real headless Chromium, every network request sent to a closed proxy:
// 20,000 clips open from file:// with their counts, the table holds every one (drawn a
// screenful at a time), sorts and filters by what the URL says, and survives any name.
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "report/DatasetPage.h"
#include "report/tests/HeadlessBrowser.h"
#include "tests/support/CommandRun.h"

namespace {

using namespace vlm::report;
using namespace vlm::report::test;
using vlm::test::ScratchDir;

constexpr int kClips = 20000;
const char* const kVerdicts[] = {"feasible", "repaired", "infeasible", "failed"};

// Clip i: its verdict cycles through the four; its smallest support margin after is i mm
// below 10 (so the clip furthest outside is the last); every tenth links to a report; the
// failed ones fail alike but for a number.
DatasetPageData manyClips()
{
    DatasetPageData d;
    d.title = "A dataset";
    d.figureNames = {"before_support_margin_min_mm", "after_support_margin_min_mm", "before_zmp_error_max_mm",
                     "after_zmp_error_max_mm", "before_penetration_max_mm", "after_penetration_max_mm",
                     "waist_shift_max_mm"};
    for (int i = 0; i < kClips; ++i) {
        DatasetClip c;
        c.name = "clip-" + std::to_string(i);
        c.clip = "clips/" + c.name + ".csv";
        c.verdict = kVerdicts[i % 4];
        c.state = c.verdict == std::string("failed") ? "failed" : "balanced";
        const float nan = std::numeric_limits<float>::quiet_NaN();
        if (c.state == "failed") {
            c.reason = c.clip + ":" + std::to_string(i) + ": no desired ZMP at " + std::to_string(i) + " s";
            c.group = "no desired ZMP at # s";
            c.figures.assign(d.figureNames.size(), nan);
        } else {
            c.figures = {-50.0f, 10.0f - static_cast<float>(i), 100.0f, 1.5f, 0.0f, i % 8 == 2 ? 20.0f : 0.0f, 40.0f};
        }
        if (i % 10 == 0 && c.state != "failed") c.link = c.name + ".html";
        c.frames = 300 + i % 600;
        d.clips.push_back(std::move(c));
    }
    // Names the page must show as they are.
    d.clips[1].name = "a \"quote\" </script><b>bold</b> & é";
    d.clips[5].name = std::string("latin \xe9 name");
    return d;
}

class DatasetPageInBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch_.path().empty());
        std::string html, error;
        if (!renderDatasetPage(manyClips(), html, &error) && error.find("unavailable") != std::string::npos) {
            GTEST_SKIP() << error;
        }
        ASSERT_EQ(error, "");
        if (std::string(BALANCER_CHROMIUM).empty()) GTEST_SKIP() << "no chromium found when the build was configured";
        size_ = html.size();
        path_ = scratch_.path() + "/index.html";
        std::ofstream(path_, std::ios::binary) << html;
    }
    PageCheck open(const std::string& fragment = "") const { return openReport(BALANCER_CHROMIUM, path_, fragment); }

    ScratchDir scratch_{"dataset-page"};
    std::string path_;
    std::size_t size_ = 0;
};

TEST_F(DatasetPageInBrowser, TwentyThousandClipsOpenOfflineWithTheirCountsAndRows)
{
    const PageCheck page = open();
    ASSERT_TRUE(page.ran) << page.failure;
    EXPECT_EQ(page.value("errors"), "0") << page.value("error");
    EXPECT_EQ(page.value("resources"), "0");
    EXPECT_TRUE(page.consoleLines.empty()) << page.consoleLines.front();
    EXPECT_LT(size_, 8u << 20); // a few hundred bytes a clip
    EXPECT_EQ(page.value("clips"), std::to_string(kClips));
    std::map<std::string, std::string> counts;
    for (auto [it, end] = page.lines.equal_range("count"); it != end; ++it) {
        counts[it->second.substr(0, it->second.find(' '))] = it->second.substr(it->second.find(' ') + 1);
    }
    for (const char* v : kVerdicts) EXPECT_EQ(counts[v], std::to_string(kClips / 4)) << v;
    EXPECT_EQ(page.value("rows"), std::to_string(kClips));
    // A screenful and some drawn, not 20,000.
    const int rendered = std::stoi(page.value("rendered"));
    EXPECT_GT(rendered, 20);
    EXPECT_LT(rendered, 200);
    // The batch's order, each name as it is (percent-encoded in the check's lines).
    std::vector<std::string> order;
    for (auto [it, end] = page.lines.equal_range("order"); it != end; ++it) order.push_back(it->second);
    ASSERT_GE(order.size(), 6u);
    EXPECT_EQ(order[0], "clip-0 feasible");
    EXPECT_EQ(percentDecoded(order[1].substr(0, order[1].find(' '))), "a \"quote\" </script><b>bold</b> & é");
    EXPECT_EQ(percentDecoded(order[5].substr(0, order[5].find(' '))), "latin \xef\xbf\xbd name");
    const std::string link = page.value("link");
    EXPECT_EQ(link, "clip-0 clip-0.html");
    EXPECT_EQ(page.value("groups"), "1");
    EXPECT_EQ(page.value("group"), std::to_string(kClips / 4) + " no%20desired%20ZMP%20at%20%23%20s");
}

// The URL's fragment sorts and filters: the infeasible clips alone, the smallest margin after
// first (clip 19998 is the furthest outside of them); then a text filter.
TEST_F(DatasetPageInBrowser, TheTableSortsAndFiltersAsTheUrlSays)
{
    const PageCheck sorted = open("#sort=after_support_margin_min_mm&verdict=infeasible");
    ASSERT_TRUE(sorted.ran) << sorted.failure;
    EXPECT_EQ(sorted.value("rows"), std::to_string(kClips / 4));
    std::vector<std::string> order;
    for (auto [it, end] = sorted.lines.equal_range("order"); it != end; ++it) order.push_back(it->second);
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], "clip-19998 infeasible");
    EXPECT_EQ(order[1], "clip-19994 infeasible");

    const PageCheck down = open("#sort=after_support_margin_min_mm&down&verdict=infeasible");
    ASSERT_TRUE(down.ran) << down.failure;
    EXPECT_EQ(down.value("order"), "clip-2 infeasible");

    const PageCheck found = open("#q=clip-1999");
    ASSERT_TRUE(found.ran) << found.failure;
    EXPECT_EQ(found.value("rows"), "11"); // clip-1999 and clip-19990 … 19999
}

}  // namespace
