#pragma once
// A test's own scratch folder, made afresh for each test case and removed after it, and the
// files it writes there. Header only.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <gtest/gtest.h>

namespace vlm::test {

class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        dir = std::filesystem::temp_directory_path() / ("velmora_" + name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Writes `text` to `name` below the folder (its folders made as needed); its path.
    std::filesystem::path write(const std::string& name, const std::string& text) const
    {
        const std::filesystem::path p = (dir / name).lexically_normal();
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

    std::filesystem::path dir;
};

}  // namespace vlm::test
