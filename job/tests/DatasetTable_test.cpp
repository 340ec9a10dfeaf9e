// A batch's table of clips: rows read back from the clips' JSON summaries, the order of the
// worst, the CSV, the lines at the end and while it runs (the clock driven by hand).
#include <algorithm>
#include <cmath>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "job/BatchProgress.h"
#include "job/DatasetTable.h"
#include "job/RunSummary.h"

namespace {

using namespace vlm;
using namespace vlm::apps;

// A summary with every metric set to a figure of its own (lengths [m]).
RunSummary summaryWith(double margin, Verdict verdict)
{
    RunSummary s;
    ClipMetrics& m = s.metrics;
    m.before.measured = m.after.measured = m.repair.measured = true;
    m.before.frames = m.after.frames = 101;
    m.before.supportKnown = m.after.supportKnown = true;
    m.before.zmpOutsideShare = 0.25;
    m.before.supportMarginMin = -0.0123;
    m.after.supportMarginMin = margin;
    m.before.errorKnown = m.after.errorKnown = true;
    m.before.zmpErrorMax = 0.1875;
    m.after.zmpErrorMax = 0.0015;
    m.before.penetrationShare = 0.5;
    m.before.penetrationMax = 0.02;
    m.after.penetrationMax = 0.02;
    m.before.footSlideMax = 0.03;
    m.before.flightShare = 0.125;
    m.repair.waistShiftMax = 0.05;
    m.repair.waistShiftRms = 0.025;
    m.repair.jointChangeMax = M_PI / 36.0; // 5 deg
    s.verdict.verdict = verdict;
    s.verdict.reason = "a reason, with a comma and a \"quote\"";
    s.windows.beginFrame = 0;
    s.windows.endFrame = 100;
    return s;
}

TEST(DatasetTable, ARowHoldsTheSummarysMetricsAndTheCsvWritesThem)
{
    DatasetRow row;
    ASSERT_TRUE(datasetRowFromJson(formatSummaryJson(summaryWith(0.0456, Verdict::Repaired)), row));
    EXPECT_EQ(row.verdict, Verdict::Repaired);
    EXPECT_EQ(row.frames, 101);
    // Millimetres, shares and degrees, as the JSON names them (float: 7 digits).
    EXPECT_FLOAT_EQ(row.before[kZmpOutsideShare], 0.25f);
    EXPECT_FLOAT_EQ(row.before[kSupportMarginMinMm], -12.3f);
    EXPECT_FLOAT_EQ(row.after[kSupportMarginMinMm], 45.6f);
    EXPECT_FLOAT_EQ(row.before[kZmpErrorMaxMm], 187.5f);
    EXPECT_FLOAT_EQ(row.before[kPenetrationMaxMm], 20.0f);
    EXPECT_FLOAT_EQ(row.before[kFootSlideMaxMm], 30.0f);
    EXPECT_FLOAT_EQ(row.before[kFlightShare], 0.125f);
    EXPECT_FLOAT_EQ(row.repair[kJointChangeMaxDeg], 5.0f);
    row.clip = "clips/a,b.csv";
    row.name = "a,b";
    row.state = ClipState::Balanced;
    row.report = true;

    DatasetRow failed = failedDatasetRow("clips/bad.yaml", "bad", "clips/bad.yaml:2: no waist");
    std::string csv;
    datasetCsv({row, failed}, csv);
    std::istringstream in(csv);
    std::string header, first, second, extra;
    std::getline(in, header);
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_FALSE(std::getline(in, extra));
    EXPECT_EQ(header.rfind("clip,name,state,verdict,reason,frames,before_zmp_outside_share,before_support_margin_min_mm,", 0), 0u);
    EXPECT_NE(header.find(",after_flight_share,waist_shift_max_mm,waist_shift_rms_mm,joint_change_max_deg,report"),
              std::string::npos);
    EXPECT_EQ(std::count(header.begin(), header.end(), ','), 6 + 2 * 7 + 3 - 1 + 1);
    EXPECT_EQ(first.rfind("\"clips/a,b.csv\",\"a,b\",balanced,repaired,\"a reason, with a comma and a \"\"quote\"\"\",101,0.25,-12.3,", 0), 0u)
        << first;
    EXPECT_EQ(first.substr(first.size() - 11), ",\"a,b.html\"");
    // Unknown figures are empty.
    EXPECT_EQ(second, "clips/bad.yaml,bad,failed,failed,clips/bad.yaml:2: no waist,0,,,,,,,,,,,,,,,,,,");
}

TEST(DatasetTable, TheWorstComeFirstAndFailuresAreGroupedByTheirReason)
{
    std::vector<DatasetRow> rows;
    auto add = [&](const char* name, double margin, Verdict v) {
        DatasetRow r;
        datasetRowFromJson(formatSummaryJson(summaryWith(margin, v)), r);
        r.name = name;
        r.state = ClipState::Balanced;
        rows.push_back(r);
    };
    add("feasible", 0.05, Verdict::Feasible);
    add("wide", 0.08, Verdict::Repaired);
    add("narrow", 0.01, Verdict::Repaired);
    add("outside", -0.02, Verdict::Infeasible);
    rows.push_back(failedDatasetRow("x/f1.csv", "f1", "x/f1.csv:93:1: no foot is in contact from 1.82 s to 2.08 s (frames 91 to 104)"));
    rows.push_back(failedDatasetRow("y/f2.csv", "f2", "y/f2.csv:7:1: no foot is in contact from 0.5 s to 3 s (frames 25 to 150)"));
    std::vector<std::string> order;
    for (const std::size_t i : worstFirst(rows)) order.push_back(rows[i].name);
    EXPECT_EQ(order, (std::vector<std::string>{"f1", "f2", "outside", "narrow", "wide", "feasible"}));
    EXPECT_EQ(failureGroup(rows[4].reason), "no foot is in contact from # s to # s (frames # to #)");
    EXPECT_EQ(failureGroup(rows[4].reason), failureGroup(rows[5].reason));
    EXPECT_EQ(failureGroup("walk.csv: no motion"), "no motion");

    const std::string text = datasetEndText(rows, 2.0, 3);
    EXPECT_EQ(text.rfind("\n6 clips: 1 feasible, 2 repaired, 1 infeasible, 2 failed\n"
                         "4 run now, 0 up to date, 2 failed; 404 frames in 2.00 s (202 frames/s) on 3 threads\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("\nFailures\n  2 x no foot is in contact from # s to # s (frames # to #)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nWorst clips"), std::string::npos);
    EXPECT_LT(text.find("  outside "), text.find("  narrow "));

    for (DatasetRow& r : rows) r.state = r.state == ClipState::Failed ? r.state : ClipState::UpToDate;
    rows.resize(4);
    EXPECT_EQ(datasetEndText(rows, 0.1, 3).find("\n4 clips up to date: nothing to run"), 
              datasetEndText(rows, 0.1, 3).find('\n', 1));
}

TEST(DatasetTable, StrictPassesFeasibleAndRepairedClipsWithoutWarnings)
{
    DatasetRow r;
    r.state = ClipState::Balanced;
    for (const auto& [verdict, check, passes] : {std::tuple{Verdict::Feasible, false, true},
                                                 std::tuple{Verdict::Repaired, false, true},
                                                 std::tuple{Verdict::Infeasible, false, false},
                                                 std::tuple{Verdict::Feasible, true, true},
                                                 std::tuple{Verdict::Repairable, true, false}}) {
        r.verdict = verdict;
        EXPECT_EQ(passesStrict(r, check), passes) << verdictName(verdict) << check;
    }
    r.verdict = Verdict::Repaired;
    r.strictWarnings = 1;
    EXPECT_FALSE(passesStrict(r, false));
    EXPECT_FALSE(passesStrict(failedDatasetRow("a", "a", "no"), false));
}

// What a batch writes while it runs, by the clock given.
struct ProgressCase {
    const char* name;
    bool terminal, quiet;
    std::vector<double> times;   // [s] when each clip ends (the batch starts at 0)
    std::vector<int> failedAt;   // the clips that fail
    std::string expected;        // all that was written, then finish()
};

class BatchProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(BatchProgressTest, WritesWhatItShould)
{
    const ProgressCase& c = GetParam();
    double now = 0.0;
    BatchProgress p(c.times.size(), c.terminal, c.quiet, [&] { return now; });
    std::string out;
    for (std::size_t i = 0; i < c.times.size(); ++i) {
        now = c.times[i];
        const bool fails = std::find(c.failedAt.begin(), c.failedAt.end(), static_cast<int>(i)) != c.failedAt.end();
        out += p.clip(fails ? ClipState::Failed : ClipState::Balanced, 100, fails ? "clip " + std::to_string(i) + ": bad" : "");
    }
    out += p.finish();
    EXPECT_EQ(out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, BatchProgressTest,
    ::testing::Values(
        // A pipe: a line when five seconds have passed since the last, none for the last clip
        // (the batch's end says it all), a failure as it comes.
        ProgressCase{"pipe", false, false, {1, 2, 5, 6, 9, 10.5, 11}, {3},
                     "3/7 clips, 0 failed, 60 frames/s, 7 s left\n"
                     "failed: clip 3: bad\n"
                     "6/7 clips, 1 failed, 48 frames/s, 2 s left\n"},
        ProgressCase{"quiet", false, true, {1, 6, 11}, {1}, "failed: clip 1: bad\n"},
        // A terminal: the bar redrawn at most ten times a second and at the end; a failure
        // above it.
        ProgressCase{"terminal", true, false, {0.01, 0.05, 0.2, 0.3}, {1},
                     "\r[#######.......................] 1/4 clips, 0 failed, 10000 frames/s, 0 s left\x1b[K"
                     "\r\x1b[Kfailed: clip 1: bad\n"
                     "\r[###############...............] 2/4 clips, 1 failed, 2000 frames/s, 0 s left\x1b[K"
                     "\r[######################........] 3/4 clips, 1 failed, 1000 frames/s, 0 s left\x1b[K"
                     "\r[##############################] 4/4 clips, 1 failed, 1000 frames/s, 0 s left\x1b[K\n"}),
    [](const ::testing::TestParamInfo<ProgressCase>& param) { return std::string(param.param.name); });

}  // namespace
