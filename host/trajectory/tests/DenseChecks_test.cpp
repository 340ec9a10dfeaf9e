// The one rule every dense value is read by, in every format (CSV A, CSV B, NumPy, arrays
// given in memory), with the file, line and column (or array, frame and column) of the value
// at fault; the common mistakes told by their cause; the memory of a reading refused before
// it is taken.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <gtest/gtest.h>
#include "host/trajectory/DenseChecks.h"
#include "host/trajectory/DenseMotionProvider.h"
#include "host/trajectory/NpyFormat.h"
#include "host/trajectory/NumPyMotion.h"
#include "host/trajectory/tests/DenseTestSupport.h"

namespace vlm {

namespace {

using test::lines;
using test::readFile;
std::vector<std::string> split(const std::string& line, char separator = ',') { return test::splitFields(line, separator); }
std::string join(const std::vector<std::string>& fields, char separator = ',') { return test::joinFields(fields, separator); }

double number(const std::string& s) { return std::stod(s); }

std::string text(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// Rows of the samples, changed field by field.
class DenseRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        h = test::loadHumanoid();
        named = lines(readFile(test::dataPath("motions/walk-dense.csv")), 101);
        headerless = lines(readFile(test::dataPath("motions/walk-retargeted.csv")), 100);
        header = split(named[0]);
    }
    int column(const std::string& name) const
    {
        return static_cast<int>(std::find(header.begin(), header.end(), name) - header.begin());
    }
    // Every row's fields through `change` (row index from 0 among the data rows).
    template <typename Change>
    static std::string changed(std::vector<std::string> rows, std::size_t first, Change change, char separator = ',')
    {
        std::string out;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i >= first) {
                auto f = split(rows[i], separator);
                change(static_cast<int>(i - first), f);
                rows[i] = join(f, separator);
            }
            out += rows[i] + "\n";
        }
        return out;
    }
    std::string setField(const std::vector<std::string>& rows, std::size_t first, int row, int field,
                         const std::string& value) const
    {
        return changed(rows, first, [&](int r, std::vector<std::string>& f) {
            if (r == row) f[static_cast<std::size_t>(field)] = value;
        });
    }
    std::string refusal(const std::string& file, const std::string& name, const DenseReadOptions& options = DenseReadOptions())
    {
        DenseMotion m;
        std::string error;
        EXPECT_FALSE(parseDenseMotion(file, name, *h.body(), h.order, m, &error, options));
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(error.rfind(name, 0), 0u) << error;
        return error;
    }
    // The first 100 frames of the headerless sample as a plain NumPy array (qpos: the
    // quaternion w, x, y, z), after `change`.
    template <typename Change>
    std::string plainNpy(Change change) const
    {
        std::vector<double> qpos;
        std::size_t cols = 0;
        for (const std::string& row : headerless) {
            auto f = split(row);
            std::vector<double> v;
            for (const auto& x : f) v.push_back(number(x));
            std::vector<double> q = {v[0], v[1], v[2], v[6], v[3], v[4], v[5]};
            q.insert(q.end(), v.begin() + 7, v.end());
            change(q);
            cols = q.size();
            qpos.insert(qpos.end(), q.begin(), q.end());
        }
        return npy::writeNumbers({headerless.size(), cols}, qpos.data());
    }

    // The first 100 frames of the named sample as a split archive (root_trans, root_ori in
    // `order`, dof_pos × jointScale, names), written by the .npz writer.
    std::string splitNpz(QuaternionOrder order, double jointScale) const
    {
        std::string file;
        for (const auto& r : named) file += r + "\n";
        DenseMotion m;
        EXPECT_TRUE(parseDenseMotion(file, "walk.csv", *h.body(), h.order, m));
        BodyMotion motion;
        motion.setFrameRate(50.0);
        motion.setDimension(m.numFrames(), h.body()->numJoints(), 1);
        for (int f = 0; f < m.numFrames(); ++f) {
            Affine3& T = motion.linkPositionSeq().at(f, 0);
            T.linear() = m.rootAttitude(f);
            T.translation() = m.rootPositions[static_cast<std::size_t>(f)];
            for (int j = 0; j < h.body()->numJoints(); ++j) motion.jointValueSeq().at(f, j) = jointScale * m.jointValues(j, f);
        }
        NumPyLayout layout;
        layout.keys.position = "root_trans";
        layout.keys.quaternion = "root_ori";
        layout.keys.joints = "dof_pos";
        layout.keys.quaternionOrder = order;
        std::string bytes;
        EXPECT_TRUE(writeMotionNpz(stringSink(bytes), *h.body(), motion, 0, m.numFrames() - 1, &layout));
        return bytes;
    }

    test::Humanoid h;
    std::vector<std::string> named, headerless, header;
};

// Values beyond the rule are refused where they stand: file, line and the value's column.
TEST_F(DenseRules, ValuesBeyondTheRuleAreRefusedAtTheirField)
{
    const int knee = column("l_knee");
    // 1-based character column of field `field` of row `row` of `file`'s data rows.
    auto at = [](const std::string& file, int line, int field, char separator = ',') {
        const std::string l = lines(file, static_cast<std::size_t>(line))[static_cast<std::size_t>(line - 1)];
        std::size_t p = 0;
        for (int i = 0; i < field; ++i) p = l.find(separator, p) + 1;
        return ":" + std::to_string(line) + ":" + std::to_string(p + 1) + ": ";
    };
    std::string zmp = named[0] + ",zmp_desired_x,zmp_desired_y\n";
    for (std::size_t i = 1; i < named.size(); ++i) zmp += named[i] + (i == 5 ? ",1e6,0\n" : ",0,0\n");
    struct Case {
        const char* what;
        std::string file;
        std::string where;
        const char* message;
    };
    const std::string negative = setField(named, 1, 0, 0, "-0.5");
    const std::string late = changed(named, 1, [](int r, std::vector<std::string>& f) { f[0] = text(2e7 + r); });
    const std::string close = setField(named, 1, 1, 0, "0.000001");
    const std::string farRoot = setField(named, 1, 3, column("root_x"), "1e308");
    const std::string farJoint = setField(named, 1, 3, knee, "1e308");
    const std::string farA = changed(headerless, 0, [](int r, std::vector<std::string>& f) {
        if (r == 2) f[0] = "1e308";
    });
    const std::string jointA = changed(headerless, 0, [](int r, std::vector<std::string>& f) {
        if (r == 2) f[10] = "-1e308";
    });
    const std::string quaternionA = changed(headerless, 0, [](int r, std::vector<std::string>& f) {
        if (r == 4) f[4] = "2e5";
    });
    const std::string nul = setField(named, 1, 1, knee, std::string("0.1\0x", 5));
    const std::vector<Case> cases = {
        {"negative time", negative, at(negative, 2, 0), "time -0.5 s is negative (times start at 0 or later)"},
        {"time beyond", late, at(late, 2, 0), "time 20000000 s is beyond 1e+07 s, longer than any motion"},
        {"frames too close", close, at(close, 3, 0), "time \"0.000001\" is only 1e-06 s after the row above's (frames must be at least 1e-05 s apart)"},
        {"root x 1e308 (B)", farRoot, at(farRoot, 5, column("root_x")), "root_x 1e308 m is beyond 10000 m, outside any robot's range"},
        {"joint 1e308 (B)", farJoint, at(farJoint, 5, knee), "joint \"l_knee\" 1e308 is beyond 10000 (rad or m), outside any joint's range"},
        {"ZMP 1e6 m", zmp, at(zmp, 6, static_cast<int>(header.size())), "zmp_desired_x 1e6 m is beyond 10000 m"},
        {"root x 1e308 (A)", farA, at(farA, 3, 0), "root x 1e308 m is beyond 10000 m"},
        {"joint -1e308 (A)", jointA, at(jointA, 3, 10), "joint \"l_knee\" -1e308 is beyond 10000 (rad or m)"},
        {"quaternion 2e5 (A)", quaternionA, at(quaternionA, 5, 4), "q2 2e5 is beyond 10000, far from a unit quaternion's"},
        {"a NUL byte", nul, at(nul, 3, knee), "joint \"l_knee\" is not a number: \"0.1\\x00x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = refusal(c.file, "bad.csv");
        EXPECT_EQ(error.find("bad.csv" + c.where), 0u) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.find('\0'), std::string::npos);
    }
}

// A byte-order mark (a spreadsheet's "CSV UTF-8") is no part of the first field.
TEST_F(DenseRules, AByteOrderMarkIsSkipped)
{
    for (const std::vector<std::string>* rows : {&named, &headerless}) {
        std::string plain;
        for (const auto& r : *rows) plain += r + "\n";
        DenseMotion a, b;
        std::string error;
        ASSERT_TRUE(parseDenseMotion(plain, "a.csv", *h.body(), h.order, a, &error)) << error;
        ASSERT_TRUE(parseDenseMotion("\xEF\xBB\xBF" + plain, "b.csv", *h.body(), h.order, b, &error)) << error;
        EXPECT_EQ(a.times, b.times);
        EXPECT_TRUE(a.jointValues == b.jointValues);
        EXPECT_EQ(a.format, b.format);
    }
    // A file of another extension is told dense with its mark too.
    const std::string path = ::testing::TempDir() + "bom.data";
    std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF" << named[0] << "\n" << named[1] << "\n";
    EXPECT_EQ(motionFileKind(path), MotionFileKind::Dense);
    // The mark offsets no column: a fault in the first row's first field is at column 1.
    const std::string bad = "\xEF\xBB\xBF" + setField(named, 1, 0, column("root_z"), "x");
    EXPECT_EQ(refusal(bad, "c.csv").rfind("c.csv:2:", 0), 0u);
}

// The mistakes a new user makes, in every format, each told by its cause with the fix.
TEST_F(DenseRules, CommonMistakesAreToldByTheirCause)
{
    const double degree = 180.0 / 3.14159265358979323846;
    auto swapA = [](int, std::vector<std::string>& f) {
        const std::string w = f[6];
        f[6] = f[5], f[5] = f[4], f[4] = f[3], f[3] = w; // w, x, y, z read as x, y, z, w
    };
    auto degreesA = [&](int, std::vector<std::string>& f) {
        for (std::size_t i = 7; i < f.size(); ++i) f[i] = text(number(f[i]) * degree);
    };
    const int qx = column("root_qx"), first = column("l_hip_yaw");
    auto swapB = [&](int, std::vector<std::string>& f) {
        const std::string w = f[static_cast<std::size_t>(qx + 3)];
        for (int i = 3; i > 0; --i) f[static_cast<std::size_t>(qx + i)] = f[static_cast<std::size_t>(qx + i - 1)];
        f[static_cast<std::size_t>(qx)] = w;
    };
    auto degreesB = [&](int, std::vector<std::string>& f) {
        for (std::size_t i = static_cast<std::size_t>(first); i < f.size(); ++i) f[i] = text(number(f[i]) * degree);
    };
    // Joints shuffled far beyond their limits: the knees bent the wrong way by 2.5 rad.
    auto kneesA = [](int, std::vector<std::string>& f) {
        f[10] = text(-2.5 - number(f[10]));
        f[16] = text(-2.5 - number(f[16]));
    };
    struct Case {
        const char* what;
        std::string file;
        const char* name;
        std::vector<const char*> message;
    };
    const std::vector<Case> cases = {
        {"A: quaternion w first", changed(headerless, 0, swapA), "a.csv",
         {"a.csv:1:", "the root quaternion looks like w, x, y, z read as x, y, z, w", "tipped over (180° from upright, turned 180° about x)", "give --quaternion wxyz"}},
        {"B: quaternion w first", changed(named, 1, swapB), "b.csv",
         {"b.csv:2:", "looks like w, x, y, z read as x, y, z, w", "name them root_qw, root_qx, root_qy, root_qz in that order"}},
        {"NumPy: quaternion w first", splitNpz(QuaternionOrder::Wxyz, 1.0), "n.npz",
         {"n.npz: array \"root_ori\", frame 0, column 0: the root quaternion looks like w, x, y, z read as x, y, z, w",
          "give --quaternion wxyz"}},
        {"A: degrees", changed(headerless, 0, degreesA), "a.csv",
         {"far outside its limits", "every joint angle of the motion lies within its limits in degrees", "convert them to radians (× π/180)"}},
        {"B: degrees", changed(named, 1, degreesB), "b.csv", {"b.csv:", "look like degrees"}},
        {"NumPy: degrees", plainNpy([&](std::vector<double>& q) {
             for (std::size_t i = 7; i < q.size(); ++i) q[i] *= degree;
         }),
         "n.npy", {"n.npy: frame ", "look like degrees"}},
        {"NumPy: degrees, named", splitNpz(QuaternionOrder::Xyzw, degree), "n.npz", {"n.npz: array \"dof_pos\", frame ", "look like degrees"}},
        {"A: joints far out of order", changed(headerless, 0, kneesA), "a.csv",
         {"a.csv:1:", "joint \"l_knee\" is -3.271, far outside its limits [0, 2.618] rad", "2 joints go beyond their limits",
          "are the joint columns in the robot's order?", "The robot's order: l_hip_yaw, l_hip_roll, l_hip_pitch, l_knee"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = refusal(c.file, c.name);
        for (const char* m : c.message) EXPECT_NE(error.find(m), std::string::npos) << m << "\n" << error;
    }
    // Given by the user, the order is not questioned.
    DenseReadOptions given;
    given.quaternionOrderGiven = true;
    DenseMotion m;
    std::string error;
    EXPECT_TRUE(parseDenseMotion(changed(headerless, 0, swapA), "a.csv", *h.body(), h.order, m, &error, given)) << error;
}

// The mistakes that keep every value within its limits surface where the contacts fail.
TEST_F(DenseRules, MistakesWithinTheLimitsAreNamedWhereTheContactsFail)
{
    // The joint columns shifted one to the right (a column too many before them, the last
    // one cut off), the root's quaternion x, y, z, w in a qpos array, the frame rate ten times.
    const std::string shifted = changed(headerless, 0, [](int, std::vector<std::string>& f) {
        for (std::size_t i = f.size() - 1; i > 7; --i) f[i] = f[i - 1];
        f[7] = "0";
    });
    const std::string xyzw = plainNpy([](std::vector<double>& q) { std::rotate(q.begin() + 3, q.begin() + 4, q.begin() + 7); });
    DenseReadOptions fast;
    fast.frameRate = 300.0;
    fast.frameRateGiven = true;
    std::string all;
    for (const auto& r : lines(readFile(test::dataPath("motions/walk-retargeted.csv")), 100000)) all += r + "\n";
    struct Case {
        const char* what;
        std::string file;
        DenseReadOptions options;
        std::vector<const char*> message;
    };
    DenseReadOptions fps50;
    fps50.frameRate = 50.0;
    const std::vector<Case> cases = {
        {"shifted columns", shifted, DenseReadOptions(),
         {"are the joint columns in the robot's order? Read 1 column to the left, every joint would lie within its limits",
          "The robot's order: l_hip_yaw"}},
        {"x, y, z, w in qpos", xyzw, fps50,
         {"as its quaternion is read (w, x, y, z), the root moves backwards, against its x axis, and forwards read as x, y, z, w",
          "give --quaternion xyzw"}},
        {"ten times the frame rate", all, fast,
         {"the feet never rest", "above the contact speed of 0.12 m/s, at 300 frames/s (--fps): is the frame rate right?"}},
        {"the sample twice, end to end", all + all, DenseReadOptions(),
         {"the root jumps 0.", " m between frames 249 and 250 (m:251): a seam or a cut in the recording?"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DenseMotion m;
        std::string error;
        ASSERT_TRUE(parseDenseMotion(c.file, "m", *h.body(), h.order, m, &error, c.options)) << error;
        DenseMotionProvider provider;
        EXPECT_FALSE(provider.init(h.body(), m, h.model.soles(), &error));
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        for (const char* s : c.message) EXPECT_NE(error.find(s), std::string::npos) << s << "\n" << error;
    }
    // The sample as it is: no hint.
    DenseMotion m;
    std::string error;
    ASSERT_TRUE(parseDenseMotion(all, "m", *h.body(), h.order, m, &error)) << error;
    std::vector<std::vector<Vector3>> soles(2, std::vector<Vector3>(static_cast<std::size_t>(m.numFrames()), Vector3::Zero()));
    EXPECT_EQ(contactFailureHint(m, *h.body(), soles, 0.0, ContactOptions(), 0, m.numFrames() - 1), "");
}

// Arrays given in memory: every value by the same rule, named by array, frame and column.
TEST_F(DenseRules, ArraysAreNamedByArrayFrameAndColumn)
{
    DenseMotion base;
    std::string error;
    std::string file;
    for (const auto& r : named) file += r + "\n";
    ASSERT_TRUE(parseDenseMotion(file, "walk.csv", *h.body(), h.order, base, &error)) << error;
    base.sourceName = "arrays";
    base.format = DenseFormat::Arrays;
    base.lines.clear();
    DenseOrigin& o = base.origin;
    o = DenseOrigin();
    o.time = {"times", -1};
    for (int i = 0; i < 3; ++i) o.root[i] = {"root_pos", i};
    for (int i = 0; i < 4; ++i) o.quaternion[i] = {"root_quat_xyzw", i};
    for (int j = 0; j < h.body()->numJoints(); ++j) o.joints.push_back({"joints", j});
    EXPECT_TRUE(validateDenseMotion(base, *h.body(), &error)) << error;
    const int knee = h.body()->joint("l_knee")->jointId;
    struct Case {
        const char* what;
        std::function<void(DenseMotion&)> change;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"NaN root z", [](DenseMotion& m) { m.rootPositions[3].z() = std::nan(""); },
         "arrays: array \"root_pos\", frame 3, column 2: root z is not finite (nan)"},
        {"joint inf", [&](DenseMotion& m) { m.jointValues(knee, 7) = INFINITY; },
         "arrays: array \"joints\", frame 7, column " },
        {"joint 1e308", [&](DenseMotion& m) { m.jointValues(knee, 7) = 1e308; }, "joint \"l_knee\" 1e+308 is beyond 10000 (rad or m)"},
        {"degrees", [&](DenseMotion& m) { m.jointValues *= 57.29577951308232; }, "look like degrees"},
        {"times back", [](DenseMotion& m) { m.times[5] = m.times[4]; }, "arrays: array \"times\", frame 5: time 0.08 s is not at least 1e-05 s after"},
        {"negative time", [](DenseMotion& m) { m.times[0] = -1.0; }, "arrays: array \"times\", frame 0: time -1 s is negative"},
        {"zero quaternion", [](DenseMotion& m) { m.rootQuaternions[2].setZero(); }, "frame 2, column 0: the root quaternion is zero"},
        {"a short array", [](DenseMotion& m) { m.rootPositions.pop_back(); }, "arrays: the arrays do not have one row per frame"},
        {"quaternion w first", [](DenseMotion& m) {
             for (auto& q : m.rootQuaternions) q = Eigen::Vector4d(q[3], q[0], q[1], q[2]);
         },
         "reorder the quaternion's array to x, y, z, w"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DenseMotion m = base;
        c.change(m);
        EXPECT_FALSE(validateDenseMotion(m, *h.body(), &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// A reading that would take more than the run-memory limit is refused with the figure, from
// the file's size before it is read, and from the text's rows before they are parsed.
TEST_F(DenseRules, ReadingBeyondTheMemoryLimitIsRefusedWithTheFigure)
{
    std::string file;
    for (int k = 0; k < 40; ++k) {
        for (std::size_t i = 0; i < headerless.size(); ++i) file += headerless[i] + "\n";
    }
    const std::string path = ::testing::TempDir() + "long.csv";
    std::ofstream(path, std::ios::binary) << file;
    DenseReadOptions small;
    small.maxBytes = 1024.0 * 1024.0;
    DenseMotion m;
    std::string error;
    EXPECT_FALSE(loadDenseMotion(path, *h.body(), h.order, m, &error, small));
    EXPECT_NE(error.find(path + ": reading it would take about "), std::string::npos) << error;
    EXPECT_NE(error.find("about 4000 rows), beyond the run-memory limit of 1.0 MiB (--max-run-memory)"), std::string::npos) << error;
    EXPECT_FALSE(parseDenseMotion(file, "long.csv", *h.body(), h.order, m, &error, small));
    EXPECT_NE(error.find("long.csv: reading it would take about"), std::string::npos) << error;
    EXPECT_NE(error.find("4001 rows), beyond the run-memory limit of 1.0 MiB"), std::string::npos) << error;
    // The same within the default limit.
    EXPECT_TRUE(loadDenseMotion(path, *h.body(), h.order, m, &error)) << error;
    EXPECT_EQ(m.numFrames(), 4000);
    // A NumPy file likewise.
    const std::string npyFile = plainNpy([](std::vector<double>&) {});
    small.maxBytes = 4096.0;
    EXPECT_FALSE(parseDenseMotion(npyFile, "m.npy", *h.body(), h.order, m, &error, small));
    EXPECT_NE(error.find("m.npy: reading it would take more than"), std::string::npos) << error;
}

// A motion made otherwise than by a reader, with values the interpolation cannot hold finite,
// is refused by the provider, which never answers a seek with values that are not finite.
TEST_F(DenseRules, TheProviderRefusesWhatItCannotHoldFinite)
{
    DenseMotion m;
    std::string error;
    std::string file;
    for (const auto& r : named) file += r + "\n";
    ASSERT_TRUE(parseDenseMotion(file, "walk.csv", *h.body(), h.order, m, &error)) << error;
    DenseMotion huge = m;
    for (std::size_t f = 0; f < huge.times.size(); ++f) huge.times[f] = 1e300 * (1.0 + static_cast<double>(f));
    DenseMotionProvider provider;
    EXPECT_FALSE(provider.init(h.body(), huge, h.model.soles(), &error));
    EXPECT_NE(error.find("beyond what its interpolation can hold finite"), std::string::npos) << error;
    ASSERT_TRUE(provider.init(h.body(), m, h.model.soles(), &error)) << error;
    for (double t : {0.0, 0.5, 1.0, 1.99}) {
        ASSERT_TRUE(provider.seek(t));
        EXPECT_TRUE(provider.jointValues().allFinite());
    }
}

}  // namespace

}  // namespace vlm
