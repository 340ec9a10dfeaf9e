#pragma once
// A robot whose meshes name files it must not be given (host/io/MeshFile.h), in a scratch folder
// tree of its own, for the tests of every reader of meshes (the rule itself, the 3D view, the
// report, the physics check):
//
//   ROOT/private/secret.stl    a private file outside the model that is a valid mesh (so only
//                              the rule on where a mesh may come from keeps it out)
//   ROOT/private/passwd.obj    a private text file outside the model
//   ROOT/ws/pkg/meshes/foot.stl  the one legitimate mesh, "package://pkg/meshes/foot.stl": a
//                              cube of 0.1 m, its bottom face at z = 0
//   ROOT/ws/pkg/urdf/robot.urdf  the model; beside it notes.obj (text, not a mesh), pipe.stl (a
//                              FIFO), out.stl (a symbolic link to the private mesh), loop.stl
//                              (a symbolic link to itself)
//
// The robot: the link "foot" (1 kg) drawn and colliding with the legitimate mesh, and one link
// of 10 g per refused mesh, fixed to it, whose visual and collision name that mesh.
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "host/io/MeshFile.h"

namespace vlm::test {

class HostileMeshTree {
public:
    struct Refused {
        std::string uri;     // as the URDF names it
        std::string reason;  // what the one line about it says
    };

    HostileMeshTree()
    {
        namespace fs = std::filesystem;
        std::string pattern = (fs::path(::testing::TempDir()) / "velmora-hostile-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        root_ = fs::path(pattern);
        fs::create_directories(root_ / "private");
        fs::create_directories(root_ / "ws/pkg/meshes");
        fs::create_directories(root_ / "ws/pkg/urdf");
        modelDir = (root_ / "ws/pkg/urdf").string();
        urdfPath = modelDir + "/robot.urdf";
        privateFile = (root_ / "private/secret.stl").string();
        privateBytes = cubeStl("PRIVATE-MESH-NOT-TO-BE-SHARED");
        std::ofstream(privateFile, std::ios::binary) << privateBytes;
        std::ofstream(root_ / "private/passwd.obj") << "root:x:0:0:root:/root:/bin/bash\n";
        std::ofstream(root_ / "ws/pkg/meshes/foot.stl", std::ios::binary) << cubeStl("foot");
        std::ofstream(modelDir + "/notes.obj") << "user:x:1000:1000:User,,,:/home/user:/bin/bash\n";
        ::mkfifo((modelDir + "/pipe.stl").c_str(), 0600);
        std::error_code ec;
        fs::create_symlink(privateFile, modelDir + "/out.stl", ec);
        fs::create_symlink("loop.stl", modelDir + "/loop.stl", ec);

        const std::string outside = "outside the model's folder and the mesh paths";
        refused = {
            {privateFile, outside},
            {"file://" + privateFile, outside},
            {(root_ / "private/passwd.obj").string(), outside},
            {"../../../private/secret.stl", outside},
            {"package://pkg/../../private/secret.stl", outside},
            {"out.stl", outside},
            {"notes.obj", "not an OBJ file"},
            {"pipe.stl", "a FIFO (named pipe), not a mesh file"},
            {"loop.stl", "a symbolic link loop"},
        };
        std::ofstream urdf(urdfPath);
        urdf << "<robot name=\"hostile\">\n"
                "  <link name=\"foot\">\n"
                "    <inertial><origin xyz=\"0 0 0.05\"/><mass value=\"1\"/>"
                "<inertia ixx=\"0.002\" iyy=\"0.002\" izz=\"0.002\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial>\n"
                "    <visual><geometry><mesh filename=\"" << legitUri << "\"/></geometry></visual>\n"
                "    <collision><geometry><mesh filename=\"" << legitUri << "\"/></geometry></collision>\n"
                "  </link>\n";
        for (std::size_t i = 0; i < refused.size(); ++i) {
            const std::string link = "m" + std::to_string(i);
            urdf << "  <joint name=\"j" << i << "\" type=\"fixed\"><parent link=\"foot\"/><child link=\"" << link
                 << "\"/></joint>\n"
                 << "  <link name=\"" << link << "\">\n"
                 << "    <inertial><mass value=\"0.01\"/><inertia ixx=\"1e-6\" iyy=\"1e-6\" izz=\"1e-6\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial>\n"
                 << "    <visual><geometry><mesh filename=\"" << refused[i].uri << "\"/></geometry></visual>\n"
                 << "    <collision><geometry><mesh filename=\"" << refused[i].uri << "\"/></geometry></collision>\n"
                 << "  </link>\n";
        }
        urdf << "</robot>\n";
    }
    ~HostileMeshTree()
    {
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    HostileMeshTree(const HostileMeshTree&) = delete;
    HostileMeshTree& operator=(const HostileMeshTree&) = delete;

    bool made() const { return !root_.empty() && std::filesystem::exists(urdfPath); }

    // A binary STL cube of edge 0.1 m on the z = 0 plane, with `header` in its header.
    static std::string cubeStl(const std::string& header)
    {
        const float h = 0.05f, z = 0.1f;
        const float c[8][3] = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0},
                               {-h, -h, z}, {h, -h, z}, {h, h, z}, {-h, h, z}};
        const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                  {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
        std::vector<float> soup;
        for (const auto& f : faces) {
            for (int k : f) soup.insert(soup.end(), c[k], c[k] + 3);
        }
        std::string stl = writeBinaryStl(soup);
        stl.replace(0, header.size(), header);
        return stl;
    }

    std::string modelDir, urdfPath, privateFile, privateBytes;
    const std::string legitUri = "package://pkg/meshes/foot.stl";
    std::vector<Refused> refused;

private:
    std::filesystem::path root_;
};

}  // namespace vlm::test
