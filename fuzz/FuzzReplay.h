#pragma once
// What the loaders' and the dense readers' regression tests share: the inputs of a folder,
// one input replayed through its target's harness within the fuzz time-out, test names.
//
// An input must finish within the fuzz target's time-out (10 s, as scripts/fuzz.sh runs it):
// a hang is a finding like a crash. The inputs take milliseconds; the limit is there for the
// regressions of quadratic work, which took minutes.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace vlm::fuzz {

constexpr double kTimeoutSeconds = 10.0; // libFuzzer's -timeout in scripts/fuzz.sh

// The regular files of `dir` (not hidden), with `extension` when one is given, sorted.
inline std::vector<std::string> filesIn(const std::string& dir, const std::string& extension = "")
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

inline std::vector<uint8_t> readInput(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

using Case = std::string (*)(const uint8_t*, std::size_t);

// Runs one input; the failure, or "" when every property held in time.
inline std::string replay(Case run, const std::string& path)
{
    const std::vector<uint8_t> input = readInput(path);
    const auto start = std::chrono::steady_clock::now();
    std::string failure = run(input.data(), input.size());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (failure.empty() && took.count() > kTimeoutSeconds) {
        failure = "took " + std::to_string(took.count()) + " s, over the fuzz time-out";
    }
    return failure;
}

// A test's name from its input's file name.
inline std::string testName(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name = std::filesystem::path(info.param).stem().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

}  // namespace vlm::fuzz
