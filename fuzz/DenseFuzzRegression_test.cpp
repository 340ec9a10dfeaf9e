// Replays the dense readers' fuzz inputs through their targets' own harness in the normal
// build: every input that once showed a fault (dense/regressions/, numpy/regressions/, one
// test each), the seed corpora (dense/corpus/, numpy/corpus/) and the dense sample files in
// data/ that seed them too; each within the fuzz time-out (fuzz/FuzzReplay.h).
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "fuzz/DenseFuzzHarness.h"
#include "fuzz/FuzzReplay.h"

namespace vlm::fuzz {
namespace {

class DenseRegression : public ::testing::TestWithParam<std::string> {};
class NumPyRegression : public ::testing::TestWithParam<std::string> {};

TEST_P(DenseRegression, EveryPropertyHolds) { EXPECT_EQ(replay(runDenseCase, GetParam()), "") << GetParam(); }
TEST_P(NumPyRegression, EveryPropertyHolds) { EXPECT_EQ(replay(runNumPyCase, GetParam()), "") << GetParam(); }

INSTANTIATE_TEST_SUITE_P(Findings, DenseRegression, ::testing::ValuesIn(filesIn(FUZZ_DIR "/dense/regressions")), testName);
INSTANTIATE_TEST_SUITE_P(Findings, NumPyRegression, ::testing::ValuesIn(filesIn(FUZZ_DIR "/numpy/regressions")), testName);

// The seeds: some are refused, some read, none fails.
TEST(DenseFuzzCorpus, SeedsHoldAndBothReadAndRefuse)
{
    for (const auto& [folder, run] : {std::pair{std::string(FUZZ_DIR "/dense/corpus"), runDenseCase},
                                      std::pair{std::string(FUZZ_DIR "/numpy/corpus"), runNumPyCase}}) {
        std::vector<std::string> files = filesIn(folder);
        if (run == runDenseCase) {
            for (const std::string& f : filesIn(VLM_DATA_DIR "/motions", ".csv")) files.push_back(f);
        }
        ASSERT_GT(files.size(), 3u);
        int read = 0;
        for (const std::string& path : files) {
            EXPECT_EQ(replay(run, path), "") << path;
            const std::vector<uint8_t> input = readInput(path);
            const std::string bytes(input.begin(), input.end());
            DenseMotion m;
            read += parseDenseMotion(bytes, path, *fuzzHumanoid().body, fuzzHumanoidOrder(), m);
        }
        EXPECT_GT(read, 3) << folder;
        if (run == runNumPyCase) {
            EXPECT_LT(read, static_cast<int>(files.size()));
        }
    }
}

// The regressions' faults are refused at reading, with the source and one line.
TEST(DenseFuzzCorpus, RegressionsAreRefusedAtReading)
{
    const UrdfModel& model = fuzzHumanoid();
    for (const std::string& path : filesIn(FUZZ_DIR "/dense/regressions")) {
        if (path.find("byte_order_mark") != std::string::npos) continue; // read: the mark is skipped
        const std::vector<uint8_t> input = readInput(path);
        const std::string text(input.begin(), input.end());
        DenseMotion m;
        std::string error;
        EXPECT_FALSE(parseDenseMotion(text, "r.csv", *model.body, fuzzHumanoidOrder(), m, &error)) << path;
        EXPECT_EQ(error.rfind("r.csv:", 0), 0u) << error;
        EXPECT_EQ(error.find('\0'), std::string::npos) << error;
    }
}

TEST(DenseFuzzHarness, EmptyInputsAreRefusedCleanly)
{
    EXPECT_EQ(runDenseCase(nullptr, 0), "");
    EXPECT_EQ(runNumPyCase(nullptr, 0), "");
}

}  // namespace
}  // namespace vlm::fuzz
