// Replays fuzz inputs through the fuzz target's own harness in the normal build: every input
// that once showed a fault (regressions/, one test each) and the seed corpus (corpus/).
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "fuzz/FuzzHarness.h"

namespace vlm::fuzz {
namespace {

std::vector<std::string> filesIn(const char* dir)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (e.is_regular_file() && e.path().filename().string().front() != '.') {
            files.push_back(e.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string testName(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name = std::filesystem::path(info.param).stem().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

class FuzzRegression : public ::testing::TestWithParam<std::string> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzRegression); // while no input has failed

TEST_P(FuzzRegression, EveryPropertyHolds)
{
    const std::vector<uint8_t> input = readFile(GetParam());
    ASSERT_FALSE(input.empty()) << GetParam();
    const CaseResult r = runCase(input.data(), input.size());
    EXPECT_EQ(r.failure, "") << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Findings, FuzzRegression,
                         ::testing::ValuesIn(filesIn(FUZZ_REGRESSIONS_DIR)), testName);

// The seed corpus holds for the normal build too, and exercises the balancer: some runs are
// refused, some succeed, none is skipped for its frame count.
TEST(FuzzCorpus, EveryPropertyHoldsAndRunsBothSucceedAndFail)
{
    const std::vector<std::string> files = filesIn(FUZZ_CORPUS_DIR);
    ASSERT_FALSE(files.empty()) << FUZZ_CORPUS_DIR;
    int runs = 0, successes = 0;
    for (const std::string& path : files) {
        const std::vector<uint8_t> input = readFile(path);
        const CaseResult r = runCase(input.data(), input.size());
        EXPECT_EQ(r.failure, "") << path;
        runs += r.runs;
        successes += r.successes;
    }
    EXPECT_GT(successes, 0);
    EXPECT_LT(successes, runs);
}

// Empty input decodes to the typical case: a standing robot at 50 frames/s over 1 s with the
// balancer's defaults, which the balancer accepts.
TEST(FuzzHarness, EmptyInputIsTheTypicalSuccessfulRun)
{
    const CaseResult r = runCase(nullptr, 0);
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.runs, 1);
    EXPECT_EQ(r.successes, 1);
}

// What makes "the motion untouched" checkable: the provider's answers after a seek depend
// on that seek's arguments alone, not on the seeks before it.
TEST(FuzzHarness, ProviderAnswersDependOnlyOnTheSeek)
{
    struct Seek {
        double time;
        Vector3 translation;
    };
    const std::vector<Seek> seeks = {
        {0.0, Vector3::Zero()}, {0.37, Vector3(0.01, -0.02, 0.0)}, {2.5, Vector3::Zero()},
        {-1.0, Vector3(0.5, 0.0, 0.0)}, {0.37, Vector3::Zero()}, {1e300, Vector3::Zero()}};
    const FuzzRobot robot = makeFuzzRobot();
    for (const std::string& path : filesIn(FUZZ_CORPUS_DIR)) {
        const std::vector<uint8_t> input = readFile(path);
        ByteReader in(input.data(), input.size());
        FuzzPoseProvider provider = pickProvider(in, robot);

        struct Answer {
            bool ok;
            int base;
            Vector3 p;
            Matrix3 R;
            std::vector<boost::optional<double>> q;
            boost::optional<Vector3> zmp;
            bool operator==(const Answer& o) const
            {
                return ok == o.ok && base == o.base && p == o.p && R == o.R && q == o.q &&
                       zmp == o.zmp;
            }
        };
        auto ask = [&](const Seek& s) {
            Answer a;
            a.ok = provider.seek(s.time, robot.waist, s.translation);
            a.base = provider.baseLinkIndex();
            a.p = Vector3(7.0, 7.0, 7.0); // left as it is when the pose fixes no link
            a.R = Matrix3::Identity();
            provider.getBaseLinkPosition(a.p, a.R);
            provider.getJointPositions(a.q);
            a.zmp = provider.zmp();
            return a;
        };
        std::vector<Answer> first;
        for (const Seek& s : seeks) first.push_back(ask(s));
        for (std::size_t i = seeks.size(); i-- > 0;) {
            EXPECT_TRUE(ask(seeks[i]) == first[i]) << path << ", seek " << i;
        }
    }
}

}  // namespace
}  // namespace vlm::fuzz
