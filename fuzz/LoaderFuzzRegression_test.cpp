// Replays the loaders' fuzz inputs through their targets' own harness in the normal build:
// every input that once showed a fault (motion/regressions/, urdf/regressions/,
// mesh/regressions/, mjcf/regressions/, one test each), the seed corpora (motion/corpus/,
// urdf/corpus/, mesh/corpus/, mjcf/corpus/) and the sample files that seed them too (data/,
// the shared H1 when present).
//
// An input must also finish within the fuzz target's time-out (10 s, as scripts/fuzz.sh runs
// it): a hang is a finding like a crash. The inputs here take milliseconds; the limit is
// there for the regressions of quadratic work, which took minutes.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "fuzz/LoaderFuzzHarness.h"
#include "fuzz/MeshFuzzHarness.h"

namespace vlm::fuzz {
namespace {

constexpr double kTimeoutSeconds = 10.0; // libFuzzer's -timeout in scripts/fuzz.sh

std::vector<std::string> filesIn(const std::string& dir, const std::string& extension = "")
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name.front() != '.' &&
            (extension.empty() || e.path().extension() == extension)) {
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

using Case = std::string (*)(const uint8_t*, std::size_t);

// Runs one input; the failure, or "" when every property held in time.
std::string replay(Case run, const std::string& path)
{
    const std::vector<uint8_t> input = readFile(path);
    const auto start = std::chrono::steady_clock::now();
    std::string failure = run(input.data(), input.size());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (failure.empty() && took.count() > kTimeoutSeconds) {
        failure = "took " + std::to_string(took.count()) + " s, over the fuzz time-out";
    }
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

class MotionRegression : public ::testing::TestWithParam<std::string> {};
class UrdfRegression : public ::testing::TestWithParam<std::string> {};
class MeshRegression : public ::testing::TestWithParam<std::string> {};
class MjcfRegression : public ::testing::TestWithParam<std::string> {};

TEST_P(MotionRegression, EveryPropertyHolds) { EXPECT_EQ(replay(runMotionCase, GetParam()), "") << GetParam(); }
TEST_P(UrdfRegression, EveryPropertyHolds) { EXPECT_EQ(replay(runUrdfCase, GetParam()), "") << GetParam(); }
TEST_P(MeshRegression, EveryPropertyHolds) { EXPECT_EQ(replay(runMeshCase, GetParam()), "") << GetParam(); }
TEST_P(MjcfRegression, EveryPropertyHolds) { EXPECT_EQ(replay(runMjcfCase, GetParam()), "") << GetParam(); }

INSTANTIATE_TEST_SUITE_P(Findings, MotionRegression,
                         ::testing::ValuesIn(filesIn(FUZZ_DIR "/motion/regressions")), testName);
INSTANTIATE_TEST_SUITE_P(Findings, UrdfRegression,
                         ::testing::ValuesIn(filesIn(FUZZ_DIR "/urdf/regressions")), testName);
INSTANTIATE_TEST_SUITE_P(Findings, MeshRegression,
                         ::testing::ValuesIn(filesIn(FUZZ_DIR "/mesh/regressions")), testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MjcfRegression);
INSTANTIATE_TEST_SUITE_P(Findings, MjcfRegression,
                         ::testing::ValuesIn(filesIn(FUZZ_DIR "/mjcf/regressions")), testName);

// The seeds: the corpus and the sample files. Some are refused, some read, none fails.
TEST(LoaderFuzzCorpus, MotionSeedsHoldAndBothReadAndRefuse)
{
    std::vector<std::string> files = filesIn(FUZZ_DIR "/motion/corpus");
    for (const std::string& f : filesIn(VLM_DATA_DIR "/motions", ".yaml")) files.push_back(f);
    ASSERT_GT(files.size(), 4u);
    int read = 0;
    for (const std::string& path : files) {
        EXPECT_EQ(replay(runMotionCase, path), "") << path;
        const std::vector<uint8_t> input = readFile(path);
        KeyPoseSeq seq;
        read += parseKeyPoseSeq(std::string(input.begin(), input.end()), path, *fuzzHumanoid().body, seq);
    }
    EXPECT_GT(read, 4);
    EXPECT_LT(read, static_cast<int>(files.size()));
}

TEST(LoaderFuzzCorpus, UrdfSeedsHoldAndBothLoadAndRefuse)
{
    std::vector<std::string> files = filesIn(FUZZ_DIR "/urdf/corpus");
    files.push_back(VLM_DATA_DIR "/humanoid.urdf");
    int loaded = 0;
    for (const std::string& path : files) {
        EXPECT_EQ(replay(runUrdfCase, path), "") << path;
        UrdfModel model;
        loaded += loadUrdf(path, model);
    }
    EXPECT_GT(loaded, 1);
    EXPECT_LT(loaded, static_cast<int>(files.size()));
}

// Mesh seeds of every format, some embedded, some refused.
TEST(LoaderFuzzCorpus, MeshSeedsHoldAndAreBothEmbeddedAndRefused)
{
    const std::vector<std::string> files = filesIn(FUZZ_DIR "/mesh/corpus");
    ASSERT_GT(files.size(), 4u);
    int read = 0;
    for (const std::string& path : files) {
        EXPECT_EQ(replay(runMeshCase, path), "") << path;
        const std::vector<uint8_t> input = readFile(path);
        ASSERT_FALSE(input.empty()) << path;
        const MeshFormat format = input[0] == 's' ? MeshFormat::Stl : input[0] == 'o' ? MeshFormat::Obj : MeshFormat::Collada;
        TriangleMesh mesh;
        read += parseMesh(std::string(input.begin() + 1, input.end()), format, mesh);
    }
    EXPECT_GT(read, 3);
    EXPECT_LT(read, static_cast<int>(files.size()));
}

TEST(LoaderFuzzCorpus, MjcfSeedsHoldAndBothLoadAndRefuse)
{
    std::vector<std::string> files = filesIn(FUZZ_DIR "/mjcf/corpus");
    const std::string h1 = VLM_SHARED_MODELS_DIR "/unitree_h1_mjcf/h1.xml";
    if (std::filesystem::exists(h1)) files.push_back(h1);
    int loaded = 0;
    for (const std::string& path : files) {
        EXPECT_EQ(replay(runMjcfCase, path), "") << path;
        const std::vector<uint8_t> input = readFile(path);
        UrdfModel model;
        loaded += loadRobotModelFromString(std::string(input.begin(), input.end()), "fuzz.xml", model);
    }
    EXPECT_GT(loaded, 1);
    EXPECT_LT(loaded, static_cast<int>(files.size()));
}

// Empty inputs are refusals, which the harness accepts.
TEST(LoaderFuzzHarness, EmptyInputsAreRefusedCleanly)
{
    EXPECT_EQ(runMotionCase(nullptr, 0), "");
    EXPECT_EQ(runUrdfCase(nullptr, 0), "");
    EXPECT_EQ(runMeshCase(nullptr, 0), "");
    EXPECT_EQ(runMjcfCase(nullptr, 0), "");
}

}  // namespace
}  // namespace vlm::fuzz
