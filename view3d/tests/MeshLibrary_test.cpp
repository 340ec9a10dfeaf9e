// Meshes read from files: the formats a URDF names, each file read once and shared, a file
// that is not a mesh refused with a message naming it, and normals smooth or sharp by angle.
#include <cmath>
#include <fstream>
#include <vector>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "tests/support/HostileMeshes.h"
#include "view3d/MeshLibrary.h"

using vlm::view3d::loadMesh;
using vlm::view3d::MeshData;

namespace {

// A unit square in the z = 0 plane, two triangles, as an OBJ file; the same as ASCII STL.
const char* kSquareObj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n";
const char* kSquareStl =
    "solid square\n"
    "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\nendloop\nendfacet\n"
    "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 1 0\nvertex 0 1 0\nendloop\nendfacet\n"
    "endsolid square\n";
// The same square as COLLADA, in metres, without an up axis (the URDF's frame is the mesh's).
const char* kSquareDae = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit name="meter" meter="1"/></asset>
  <library_geometries><geometry id="g"><mesh>
    <source id="p"><float_array id="pa" count="12">0 0 0 1 0 0 1 1 0 0 1 0</float_array>
      <technique_common><accessor source="#pa" count="4" stride="3">
        <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
      </accessor></technique_common></source>
    <vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
    <triangles count="2"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2 0 2 3</p></triangles>
  </mesh></geometry></library_geometries>
  <library_visual_scenes><visual_scene id="s"><node id="n">
    <instance_geometry url="#g"/></node></visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)";

TEST(MeshLibraryTest, ReadsStlObjAndColladaOnceEach)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        const char* name;
        const char* text;
    } files[] = {{"square.obj", kSquareObj}, {"square.stl", kSquareStl}, {"square.dae", kSquareDae}};
    for (const auto& f : files) {
        const std::string path = dir.filePath(QString::fromLatin1(f.name)).toStdString();
        std::ofstream(path) << f.text;
        std::string error;
        const auto mesh = loadMesh(path, &error);
        ASSERT_TRUE(mesh) << error;
        EXPECT_EQ(mesh->numTriangles, 2) << f.name;
        // Four corners shared by the two triangles.
        EXPECT_EQ(mesh->numVertices, 4) << f.name;
        EXPECT_EQ(mesh->vertices.size(), 4 * MeshData::kStride) << f.name;
        EXPECT_EQ(mesh->indices.size(), 2 * 3 * static_cast<int>(sizeof(quint32))) << f.name;
        // The square's corners as written: no unit or up-axis change (exact small floats).
        EXPECT_EQ(mesh->boundsMin, QVector3D(0, 0, 0)) << f.name;
        EXPECT_EQ(mesh->boundsMax, QVector3D(1, 1, 0)) << f.name;
        // Normals of the flat square point along ±z (their sign follows the winding).
        const float* v = reinterpret_cast<const float*>(mesh->vertices.constData());
        EXPECT_NEAR(std::abs(v[5]), 1.0f, 1e-5f) << f.name;
        EXPECT_EQ(loadMesh(path).get(), mesh.get()) << f.name << ": read again";
    }
}

TEST(MeshLibraryTest, RefusesWhatIsNoMesh)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("notes.stl")).toStdString();
    std::ofstream(path) << "not a mesh at all\n";
    for (const std::string& p : {path, std::string("/nowhere/arm.stl")}) {
        std::string error;
        EXPECT_FALSE(loadMesh(p, &error));
        EXPECT_EQ(error.rfind(p + ": ", 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// Normals are smooth across edges under 60 degrees and sharp beyond: a cube's corners split
// into one vertex per face they touch (24 vertices), each with its face's normal. And 50 000
// identical triangles (what the smoothing step of a general mesh library took minutes over):
// one vertex per corner position, every triangle kept.
TEST(MeshLibraryTest, NormalsAreSharpAtACubesEdgesAndIdenticalTrianglesShareThreeVertices)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string cube = dir.filePath(QStringLiteral("cube.stl")).toStdString();
    std::ofstream(cube, std::ios::binary) << vlm::test::HostileMeshTree::cubeStl("cube");
    std::string error;
    const auto mesh = loadMesh(cube, &error);
    ASSERT_TRUE(mesh) << error;
    EXPECT_EQ(mesh->numTriangles, 12);
    ASSERT_EQ(mesh->numVertices, 24);
    const float* v = reinterpret_cast<const float*>(mesh->vertices.constData());
    for (int k = 0; k < mesh->numVertices; ++k) {
        const float* n = v + 6 * k + 3;
        // One axis, exactly: the mean of a face's two triangle normals, both along that axis.
        int axes = 0;
        for (int a = 0; a < 3; ++a) axes += std::abs(n[a]) > 1e-6f;
        EXPECT_EQ(axes, 1) << "vertex " << k;
        EXPECT_NEAR(std::abs(n[0]) + std::abs(n[1]) + std::abs(n[2]), 1.0f, 1e-6f) << "vertex " << k;
    }

    std::vector<float> same;
    for (int i = 0; i < 50000; ++i) same.insert(same.end(), {0, 0, 0, 1, 0, 0, 0, 1, 0});
    const std::string degenerate = dir.filePath(QStringLiteral("same.stl")).toStdString();
    std::ofstream(degenerate, std::ios::binary) << vlm::writeBinaryStl(same);
    const auto flat = loadMesh(degenerate, &error);
    ASSERT_TRUE(flat) << error;
    EXPECT_EQ(flat->numTriangles, 50000);
    EXPECT_EQ(flat->numVertices, 3);
}

}  // namespace
