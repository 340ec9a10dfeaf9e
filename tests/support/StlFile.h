#pragma once
// Binary STL files for tests that read meshes. Header only; coordinates in metres.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace vlm::test {

using StlTriangle = std::array<std::array<float, 3>, 3>; // three corners, counter-clockwise outside

// Writes the triangles as a binary STL file (its folders made as needed).
inline void writeStl(const std::filesystem::path& path, const std::vector<StlTriangle>& triangles)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    const char header[80] = {};
    out.write(header, sizeof header);
    const auto n = static_cast<std::uint32_t>(triangles.size());
    out.write(reinterpret_cast<const char*>(&n), 4);
    for (const StlTriangle& t : triangles) {
        const float normal[3] = {0, 0, 0};
        out.write(reinterpret_cast<const char*>(normal), sizeof normal);
        for (const auto& corner : t) out.write(reinterpret_cast<const char*>(corner.data()), 12);
        const std::uint16_t attributes = 0;
        out.write(reinterpret_cast<const char*>(&attributes), 2);
    }
}

// The twelve triangles of the box [lo, hi], facing outwards.
inline std::vector<StlTriangle> boxTriangles(const std::array<float, 3>& lo, const std::array<float, 3>& hi)
{
    std::vector<StlTriangle> t;
    const auto corner = [&](int i) {
        return std::array<float, 3>{(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]};
    };
    // Each face as four corners counter-clockwise seen from outside.
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : faces) {
        t.push_back({corner(f[0]), corner(f[1]), corner(f[2])});
        t.push_back({corner(f[0]), corner(f[2]), corner(f[3])});
    }
    return t;
}

}  // namespace vlm::test
