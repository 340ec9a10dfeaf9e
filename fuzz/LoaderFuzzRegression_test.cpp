// Replays the loaders' fuzz inputs through their targets' own harness in the normal build:
// every input that once showed a fault (motion/regressions/, urdf/regressions/,
// mesh/regressions/, mjcf/regressions/, one test each), the seed corpora (motion/corpus/,
// urdf/corpus/, mesh/corpus/, mjcf/corpus/) and the sample files that seed them too (data/,
// the shared H1 when present); each within the fuzz time-out (fuzz/FuzzReplay.h).
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "fuzz/FuzzReplay.h"
#include "fuzz/LoaderFuzzHarness.h"
#include "fuzz/MeshFuzzHarness.h"

namespace vlm::fuzz {
namespace {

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
        const std::vector<uint8_t> input = readInput(path);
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
        const std::vector<uint8_t> input = readInput(path);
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
        const std::vector<uint8_t> input = readInput(path);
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
