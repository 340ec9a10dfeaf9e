// NumPy files: the .npy reader against files NumPy itself wrote (every element type, Fortran
// order, format versions 2.0 and 3.0, 0-d and 1-d arrays, texts), the .npz archives of
// np.savez and np.savez_compressed, hostile files refused with one line, the three motion
// layouts read to the same numbers as the CSV they were made from, and the .npz writer read
// back bit for bit. The fixtures in numpy/ are written by make_numpy_fixtures.py.
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <gtest/gtest.h>
#include <Eigen/Geometry>
#include "host/trajectory/DenseMotionProvider.h"
#include "host/trajectory/MotionCsvWriter.h"
#include "host/trajectory/NpyFormat.h"
#include "host/trajectory/NumPyMotion.h"
#include "host/trajectory/tests/DenseTestSupport.h"

namespace vlm {

namespace {

std::string fixture(const std::string& name) { return std::string(VLM_NUMPY_DIR) + "/" + name; }

std::string readBytes(const std::string& path) { return test::readFile(path); }

bool readNpy(const std::string& bytes, npy::Array& a, std::string* error = nullptr)
{
    return npy::readArray(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), a, error);
}

// make_numpy_fixtures.py's grid: element i (C order) of a 4 × 3 array.
double gridValue(const std::string& kind, int i)
{
    if (kind == "f8" || kind == "f4") return 0.25 * i - 1;
    if (kind[0] == 'i') return i - 3;
    if (kind[0] == 'u') return i;
    return i % 2;
}

TEST(NpyReader, EveryElementTypeAsNumPyWroteIt)
{
    for (const std::string kind : {"f8", "f4", "i8", "i4", "i2", "i1", "u8", "u4", "u2", "u1", "bool"}) {
        SCOPED_TRACE(kind);
        npy::Array a;
        std::string error;
        ASSERT_TRUE(readNpy(readBytes(fixture("grid_" + kind + ".npy")), a, &error)) << error;
        ASSERT_EQ(a.shape, (std::vector<std::size_t>{4, 3}));
        ASSERT_EQ(a.numbers.size(), 12u);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(a.numbers[static_cast<std::size_t>(i)], gridValue(kind, i)) << i;
    }
}

// Fortran order (asfortranarray, and the transposed view np.save writes so), versions 2.0 and
// 3.0: the same elements in C order.
TEST(NpyReader, FortranOrderAndLaterVersions)
{
    for (const char* name : {"grid_fortran.npy", "grid_v2.npy", "grid_v3.npy"}) {
        SCOPED_TRACE(name);
        npy::Array a;
        std::string error;
        ASSERT_TRUE(readNpy(readBytes(fixture(name)), a, &error)) << error;
        ASSERT_EQ(a.shape, (std::vector<std::size_t>{4, 3}));
        for (int i = 0; i < 12; ++i) EXPECT_EQ(a.numbers[static_cast<std::size_t>(i)], gridValue("f8", i));
    }
    npy::Array t;
    ASSERT_TRUE(readNpy(readBytes(fixture("grid_transposed.npy")), t));
    ASSERT_EQ(t.shape, (std::vector<std::size_t>{3, 4}));
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) EXPECT_EQ(t.at(static_cast<std::size_t>(r), static_cast<std::size_t>(c)), gridValue("f8", 3 * c + r));
    }
}

TEST(NpyReader, ScalarsVectorsEmptyArraysAndTexts)
{
    npy::Array a;
    ASSERT_TRUE(readNpy(readBytes(fixture("scalar.npy")), a));
    EXPECT_TRUE(a.shape.empty());
    EXPECT_EQ(a.numbers, std::vector<double>{50.0});
    ASSERT_TRUE(readNpy(readBytes(fixture("vector.npy")), a));
    EXPECT_EQ(a.shape, std::vector<std::size_t>{5});
    EXPECT_EQ(a.numbers, (std::vector<double>{0, 1, 2, 3, 4}));
    ASSERT_TRUE(readNpy(readBytes(fixture("empty.npy")), a));
    EXPECT_EQ(a.shape, (std::vector<std::size_t>{0, 3}));
    EXPECT_TRUE(a.numbers.empty());
    ASSERT_TRUE(readNpy(readBytes(fixture("texts.npy")), a));
    EXPECT_EQ(a.kind, npy::Kind::Text);
    EXPECT_EQ(a.texts, (std::vector<std::string>{"l_knee", "h\xC3\xBC" "fte", "\xE8\x85\xB0", ""}));
    ASSERT_TRUE(readNpy(readBytes(fixture("bytes.npy")), a));
    EXPECT_EQ(a.texts, (std::vector<std::string>{"ab", "c"}));
}

// The writer's files read back, and NumPy's own header for the same array is what it writes.
TEST(NpyWriter, ReadsBackAndWritesNumPysHeader)
{
    const std::vector<double> v = {-1, -0.75, -0.5, -0.25, 0, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75};
    const std::string file = npy::writeNumbers({4, 3}, v.data());
    EXPECT_TRUE(file == readBytes(fixture("grid_f8.npy")));
    std::string texts;
    ASSERT_TRUE(npy::writeTexts({"l_knee", "h\xC3\xBC" "fte", "\xE8\x85\xB0", ""}, texts));
    EXPECT_TRUE(texts == readBytes(fixture("texts.npy")));
    EXPECT_FALSE(npy::writeTexts({"\xFF"}, texts)); // not UTF-8
}

// A .npy header with `dict` as its text, padded as NumPy pads it, then `data`.
std::string npyFile(const std::string& dict, const std::string& data, int major = 1)
{
    std::string header = dict;
    const std::size_t prefix = major == 1 ? 10 : 12;
    while ((prefix + header.size() + 1) % 64) header += ' ';
    header += '\n';
    std::string out = std::string("\x93NUMPY", 6) + static_cast<char>(major) + '\0';
    for (std::size_t i = 0; i < (major == 1 ? 2u : 4u); ++i) out += static_cast<char>((header.size() >> (8 * i)) & 0xFF);
    return out + header + data;
}

// Every hostile or foreign file gets one line that says what it is, and nothing else.
TEST(NpyReader, HostileFilesAreRefusedWithOneLine)
{
    const std::string grid = readBytes(fixture("grid_f8.npy"));
    const std::string data = grid.substr(128); // NumPy's header of this array takes 128 bytes
    ASSERT_EQ(data.size(), 96u);
    const std::string dict = "{'descr': '<f8', 'fortran_order': False, 'shape': (4, 3), }";
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    std::string version4 = grid;
    version4[6] = 4;
    const std::vector<Case> cases = {
        {"Python objects", readBytes(fixture("objects.npy")), "holds Python objects (pickled data, which is never unpickled)"},
        {"big-endian", readBytes(fixture("big_endian.npy")), "is big-endian; save it little-endian (a.astype('<f8'))"},
        {"structured", readBytes(fixture("structured.npy")), "a structured array (a record of named fields) is not read"},
        {"complex", readBytes(fixture("complex.npy")), "holds complex numbers"},
        {"half floats", readBytes(fixture("half.npy")), "(floats of 16 bits) is not read"},
        {"no magic", "PK not a numpy file", "not a NumPy array file"},
        {"version 4", version4, "version 4.0 is not read"},
        {"cut in the header", grid.substr(0, 40), "the file ends inside its header"},
        {"data cut short", grid.substr(0, grid.size() - 8), "announces 96 bytes of data (shape (4, 3), '<f8'), the file holds 88 (cut short?)"},
        {"data too long", grid + "12345678", "announces 96 bytes of data (shape (4, 3), '<f8'), the file holds 104"},
        {"shape lies", npyFile("{'descr': '<f8', 'fortran_order': False, 'shape': (400, 3), }", data), "announces 9600 bytes"},
        {"shape overflows", npyFile("{'descr': '<f8', 'fortran_order': False, 'shape': (4294967296, 4294967296), }", data), "is too large"},
        {"descr lies", npyFile("{'descr': '<f4', 'fortran_order': False, 'shape': (4, 3), }", data), "announces 48 bytes"},
        {"not a dict", npyFile("[1, 2, 3]", data), "the header is not NumPy's dict"},
        {"a key missing", npyFile("{'descr': '<f8', 'shape': (4, 3), }", data), "the header is not NumPy's dict"},
        {"a key too many", npyFile("{'descr': '<f8', 'fortran_order': False, 'shape': (4, 3), 'x': 1, }", data), "unknown entry 'x'"},
        {"a key twice", npyFile("{'descr': '<f8', 'descr': '<f8', 'fortran_order': False, 'shape': (4, 3), }", data), "gives 'descr' twice"},
        {"negative shape", npyFile("{'descr': '<f8', 'fortran_order': False, 'shape': (-4, 3), }", data), "not a tuple of whole numbers"},
        {"33 dimensions", npyFile("{'descr': '<f8', 'fortran_order': False, 'shape': (" + [] {
             std::string s;
             for (int i = 0; i < 33; ++i) s += "1, ";
             return s;
         }() + "), }", data), "has more than 32 dimensions"},
        {"a control byte", npyFile(std::string("{'descr': '<f8', 'fortran_order': False, 'shape': (4, 3), }") + '\0', data), "not plain text"},
        {"a huge header", std::string("\x93NUMPY\x02\x00\xFF\xFF\xFF\x7F", 12), "beyond any NumPy writes"},
        {"unicode beyond range", npyFile("{'descr': '<U1', 'fortran_order': False, 'shape': (1,), }", std::string("\x00\x00\x11\x00", 4)), "not a Unicode character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        npy::Array a;
        std::string error;
        EXPECT_FALSE(readNpy(c.bytes, a, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

class NumPyMotions : public ::testing::Test {
protected:
    void SetUp() override
    {
        h = test::loadHumanoid();
        // The first 50 frames of the named sample, which the layouts' fixtures hold.
        std::istringstream in(readBytes(test::dataPath("motions/walk-dense.csv")));
        std::string text, line;
        for (int i = 0; i <= 50 && std::getline(in, line); ++i) text += line + "\n";
        std::string error;
        ASSERT_TRUE(parseDenseMotion(text, "walk.csv", *h.body(), h.order, csv, &error)) << error;
        ASSERT_EQ(csv.numFrames(), 50);
    }
    // Reads a fixture both ways (the file by its path, and its bytes).
    DenseMotion read(const std::string& name, const DenseReadOptions& options = DenseReadOptions())
    {
        DenseMotion byPath, byBytes;
        std::string error;
        EXPECT_TRUE(loadDenseMotion(fixture(name), *h.body(), h.order, byPath, &error, options)) << error;
        EXPECT_TRUE(parseDenseMotion(readBytes(fixture(name)), name, *h.body(), h.order, byBytes, &error, options)) << error;
        expectSameMotion(byPath, byBytes);
        return byPath;
    }
    static void expectSameMotion(const DenseMotion& a, const DenseMotion& b)
    {
        ASSERT_EQ(a.numFrames(), b.numFrames());
        EXPECT_EQ(a.times, b.times);
        EXPECT_EQ(a.rootPositions, b.rootPositions);
        EXPECT_EQ(a.rootQuaternions, b.rootQuaternions);
        EXPECT_TRUE(a.jointValues == b.jointValues);
    }
    std::string refusal(const std::string& bytes, const DenseReadOptions& options = DenseReadOptions())
    {
        DenseMotion m;
        std::string error;
        EXPECT_FALSE(parseDenseMotion(bytes, "x.npz", *h.body(), h.order, m, &error, options));
        EXPECT_EQ(error.rfind("x.npz: ", 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(m.numFrames(), 0);
        return error;
    }

    test::Humanoid h;
    DenseMotion csv;
};

// Each layout, told by its arrays' names, gives the CSV's numbers bit for bit; the qpos file's
// joints come in another order with their names, the plain array's in the model's order.
TEST_F(NumPyMotions, EveryLayoutReadsAsTheCsvItWasMadeFrom)
{
    DenseReadOptions plain;
    plain.frameRate = 50.0;
    for (const auto& [name, options] : {std::pair{"walk_qpos.npz", DenseReadOptions()},
                                        std::pair{"walk_split.npz", DenseReadOptions()},
                                        std::pair{"walk_plain.npy", plain}}) {
        SCOPED_TRACE(name);
        const DenseMotion m = read(name, options);
        EXPECT_EQ(m.format, DenseFormat::NumPy);
        expectSameMotion(m, csv);
        EXPECT_EQ(m.origin.frameRateFromFile, std::string(name) != "walk_plain.npy");
    }
    EXPECT_EQ(motionFileKind(fixture("walk_plain.npy")), MotionFileKind::Dense);
    EXPECT_EQ(motionFileKind(fixture("walk_qpos.npz")), MotionFileKind::Dense);
}

// The same layout named by --motion-keys, and the options that override the layout's own.
TEST_F(NumPyMotions, MotionKeysAndOptions)
{
    DenseReadOptions keys;
    std::string error;
    ASSERT_TRUE(parseMotionKeys("position=root_trans,quaternion=root_ori:xyzw,joints=dof_pos,rate=fps", keys.keys, &error)) << error;
    expectSameMotion(read("walk_split.npz", keys), csv);
    // The quaternion read the other way is questioned.
    keys.quaternionOrderGiven = true;
    keys.quaternionOrder = QuaternionOrder::Wxyz;
    const DenseMotion swapped = read("walk_split.npz", keys);
    EXPECT_EQ(swapped.rootQuaternions[0], Eigen::Vector4d(csv.rootQuaternions[0][1], csv.rootQuaternions[0][2], csv.rootQuaternions[0][3], csv.rootQuaternions[0][0]));

    const std::string split = readBytes(fixture("walk_split.npz"));
    DenseReadOptions missing;
    ASSERT_TRUE(parseMotionKeys("qpos=poses,rate=hz", missing.keys, &error));
    EXPECT_NE(refusal(split, missing).find("no array \"poses\" (--motion-keys qpos); the file holds \"root_trans\", \"root_ori\", \"dof_pos\", \"fps\""), std::string::npos);
    DenseReadOptions fps;
    fps.frameRate = 30.0;
    fps.frameRateGiven = true;
    EXPECT_NE(refusal(split, fps).find("array \"fps\" gives 50 frames/s, --fps says 30: leave --fps out"), std::string::npos);
    fps.frameRate = 50.0;
    expectSameMotion(read("walk_split.npz", fps), csv);
    // A .npy file is one array: keys of three arrays do not apply to it, a qpos key's order does.
    DenseReadOptions three;
    ASSERT_TRUE(parseMotionKeys("position=a,quaternion=b,joints=c", three.keys, &error));
    EXPECT_NE(refusal(readBytes(fixture("walk_plain.npy")), three).find("a .npy file holds one array of qpos rows"),
              std::string::npos);
    DenseReadOptions qposKeys;
    qposKeys.frameRate = 50.0;
    ASSERT_TRUE(parseMotionKeys("qpos=any:wxyz", qposKeys.keys, &error));
    expectSameMotion(read("walk_plain.npy", qposKeys), csv);

    for (const auto& [text, message] : {std::pair{"qpos", "\"qpos\" is not KEY=NAME"},
                                        std::pair{"speed=x", "unknown key \"speed\""},
                                        std::pair{"qpos=a:zyxw", "quaternion order \"zyxw\" is not one of xyzw, wxyz"},
                                        std::pair{"qpos=a,position=b,quaternion=c,joints=d", "not both"},
                                        std::pair{"position=a,joints=b", "all of position, quaternion and joints"},
                                        std::pair{"qpos=a,qpos=b", "given twice"}}) {
        MotionKeys k;
        EXPECT_FALSE(parseMotionKeys(text, k, &error)) << text;
        EXPECT_EQ(error.rfind("--motion-keys: ", 0), 0u) << error;
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
}

// Archives: stored and deflated alike; hostile ones refused before their data is taken in.
TEST_F(NumPyMotions, HostileArchivesGetOneLine)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"bomb_lying.npz", "array \"qpos\" holds more data than the archive declares (1024 bytes)"},
        {"bomb_declared.npz", "beyond the run-memory limit of 2.0 GiB (--max-run-memory)"},
        {"short_entry.npz", "array \"qpos\""},
        {"cut.npz", "not a zip archive that can be read (cut short or damaged?)"},
        {"no_array.npz", "the archive holds no array (no .npy entry)"},
        {"bzip2.npz", "compressed by a method other than deflate"},
        {"objects.npy", "holds Python objects (pickled data, which is never unpickled)"},
        {"stored.npz", "no motion layout known from its arrays \"a\", \"names\", \"rate\""},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        EXPECT_NE(refusal(readBytes(fixture(name))).find(message), std::string::npos);
        DenseMotion m;
        std::string error;
        EXPECT_FALSE(loadDenseMotion(fixture(name), *h.body(), h.order, m, &error));
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
}

// The npz files of np.savez and np.savez_compressed hold the same arrays.
TEST_F(NumPyMotions, StoredAndDeflatedArchivesReadAlike)
{
    DenseReadOptions options;
    options.keys.qpos = "a";
    // A grid of 3 columns is no motion: both are refused for the same reason, after their
    // arrays were read.
    const std::string a = refusal(readBytes(fixture("stored.npz")), options);
    const std::string b = refusal(readBytes(fixture("deflated.npz")), options);
    EXPECT_EQ(a, b);
    EXPECT_NE(a.find("array \"a\" has 3 columns, fewer than the root's 7"), std::string::npos);
}

// Joint names: matched in any order (above); a name the model lacks is an extra column, a
// joint without a column is refused, as in format B; a floating joint named first is the root.
TEST_F(NumPyMotions, JointNamesAreTakenAsFormatBTakesColumns)
{
    DenseMotion m;
    std::string error;
    ASSERT_TRUE(loadDenseMotion(fixture("names_unknown.npz"), *h.body(), h.order, m, &error)) << error;
    EXPECT_EQ(m.extraNames, std::vector<std::string>{"r_thumb"});
    DenseReadOptions strict;
    strict.keepExtraColumns = false;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"names_missing.npz", "array \"joint_names\": joints without a column: l_knee"},
        {"names_misspelt.npz", "unknown joint \"l_kne\" (did you mean \"l_knee\"?); joints without a column: l_knee"},
        {"names_twice.npz", "names joint \"l_knee\" twice (entries 3 and 9)"},
        {"names_too_few.npz", "array \"joint_names\" names 20 joints, but array \"qpos\" has 21 joint columns"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        EXPECT_NE(refusal(readBytes(fixture(name))).find(message), std::string::npos);
    }
    EXPECT_NE(refusal(readBytes(fixture("names_unknown.npz")), strict).find("unknown joint \"r_thumb\""), std::string::npos);
    // One name more than the columns, first, that is no joint of the model: the root's free joint.
    ASSERT_TRUE(loadDenseMotion(fixture("names_floating_first.npz"), *h.body(), h.order, m, &error)) << error;
    EXPECT_EQ(m.numpy.jointNames.size(), h.order.columns.size());

    // The robot freed by a floating joint: MuJoCo's list of joints starts with it.
    std::string urdf = readBytes(test::dataPath("humanoid.urdf"));
    const std::string robot = "<robot name=\"humanoid\">";
    ASSERT_NE(urdf.find(robot), std::string::npos);
    urdf.insert(urdf.find(robot) + robot.size(),
                "<link name=\"world\"/><joint name=\"floating_base_joint\" type=\"floating\"><parent link=\"world\"/>"
                "<child link=\"" + h.body()->rootLink()->name + "\"/></joint>");
    UrdfModel floating;
    ASSERT_TRUE(loadUrdfFromString(urdf, "floating.urdf", floating, &error)) << error;
    JointOrder order;
    ASSERT_TRUE(parseUrdfJointOrder(urdf, "floating.urdf", *floating.body, order, &error)) << error;
    EXPECT_EQ(order.floatingJoint, "floating_base_joint");
    EXPECT_EQ(order.columns.size(), h.order.columns.size());
    ASSERT_TRUE(loadDenseMotion(fixture("names_floating_first.npz"), *floating.body, order, m, &error)) << error;
    EXPECT_EQ(m.numpy.jointNames.size(), order.columns.size());
}

// The balanced motion written as .npz reads back bit for bit, in the default layout and in an
// input's; and as the CSV writer's output reads back.
TEST_F(NumPyMotions, WrittenArchivesReadBackBitForBit)
{
    std::string error;
    DenseMotion source;
    ASSERT_TRUE(loadDenseMotion(test::dataPath("motions/walk-dense.csv"), *h.body(), h.order, source, &error)) << error;
    DenseMotionProvider provider;
    ASSERT_TRUE(provider.init(h.body(), source, h.model.soles(), &error)) << error;
    BodyMotion out;
    ASSERT_TRUE(test::balance(h.body(), provider, out, 2));
    const int last = out.numFrames() - 1;
    std::string text;
    ASSERT_TRUE(writeMotionCsv(stringSink(text), *h.body(), out, 0, last));
    DenseMotion fromCsv;
    ASSERT_TRUE(parseDenseMotion(text, "out.csv", *h.body(), h.order, fromCsv, &error)) << error;

    const DenseMotion split = read("walk_split.npz");
    for (const NumPyLayout* layout : {static_cast<const NumPyLayout*>(nullptr), &split.numpy}) {
        SCOPED_TRACE(layout ? "the input's layout" : "the default layout");
        std::string bytes;
        ASSERT_TRUE(writeMotionNpz(stringSink(bytes), *h.body(), out, 0, last, layout, &error)) << error;
        DenseMotion back;
        ASSERT_TRUE(parseDenseMotion(bytes, "out.npz", *h.body(), h.order, back, &error)) << error;
        ASSERT_EQ(back.numFrames(), out.numFrames());
        expectSameMotion(back, fromCsv);
        for (int f = 0; f < out.numFrames(); ++f) {
            for (int j = 0; j < h.body()->numJoints(); ++j) ASSERT_EQ(back.jointValues(j, f), out.jointValueSeq().at(f, j));
            ASSERT_EQ(back.rootPositions[static_cast<std::size_t>(f)], out.linkPositionSeq().at(f, 0).translation());
        }
        EXPECT_EQ(back.numpy.keys.qpos.empty(), layout != nullptr); // root_trans, root_ori, dof_pos
        // Written twice, the same bytes.
        std::string again;
        ASSERT_TRUE(writeMotionNpz(stringSink(again), *h.body(), out, 0, last, layout));
        EXPECT_TRUE(again == bytes);
    }
    // A part of the frames: the file's frame 0 is the first written.
    std::string part;
    ASSERT_TRUE(writeMotionNpz(stringSink(part), *h.body(), out, 10, 20));
    DenseMotion back;
    ASSERT_TRUE(parseDenseMotion(part, "part.npz", *h.body(), h.order, back, &error)) << error;
    ASSERT_EQ(back.numFrames(), 11);
    EXPECT_EQ(back.rootPositions[0], fromCsv.rootPositions[10]);
    EXPECT_FALSE(writeMotionNpz(stringSink(part), *h.body(), out, 20, 10, nullptr, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(isNpzPath("clip.NPZ"));
    EXPECT_FALSE(isNpzPath("clip.npz.csv"));
}

}  // namespace

}  // namespace vlm
