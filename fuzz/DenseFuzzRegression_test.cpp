// Replays the dense readers' fuzz inputs through their targets' own harness in the normal
// build: every input that once showed a fault (dense/regressions/, numpy/regressions/, one
// test each), the seed corpora (dense/corpus/, numpy/corpus/) and the dense sample files in
// data/ that seed them too. An input must finish within the fuzz time-out (10 s, as
// scripts/fuzz.sh runs it): a hang is a finding like a crash.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "fuzz/DenseFuzzHarness.h"

namespace vlm::fuzz {
namespace {

constexpr double kTimeoutSeconds = 10.0; // libFuzzer's -timeout in scripts/fuzz.sh

std::vector<std::string> filesIn(const std::string& dir, const std::string& extension = "")
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name.front() != '.' && (extension.empty() || e.path().extension() == extension)) {
            files.push_back(e.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

using Case = std::string (*)(const uint8_t*, std::size_t);

std::string replay(Case run, const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> input{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    const auto start = std::chrono::steady_clock::now();
    std::string failure = run(input.data(), input.size());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (failure.empty() && took.count() > kTimeoutSeconds) failure = "took " + std::to_string(took.count()) + " s, over the fuzz time-out";
    return failure;
}

std::string testName(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name = std::filesystem::path(info.param).stem().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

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
            std::ifstream f(path, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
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
        std::ifstream f(path, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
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
