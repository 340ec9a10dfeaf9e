// Reading and writing dense motions: both layouts, the model's joint order from the URDF with
// its mimic joints, one-line errors that point at the line and column, and a written motion
// that reads back to the same bytes.
#include <fstream>
#include <regex>
#include <sstream>
#include <gtest/gtest.h>
#include "host/poseseq/KeyPoseProvider.h"
#include "host/trajectory/DenseMotionProvider.h"
#include "host/trajectory/MotionCsvWriter.h"
#include "host/trajectory/Sampling.h"
#include "host/trajectory/tests/DenseTestSupport.h"

namespace vlm {

namespace {

using test::joinFields;
using test::lines;
using test::readFile;
std::string join(const std::vector<std::string>& ls) { return test::joinLines(ls); }
std::vector<std::string> split(const std::string& line) { return test::splitFields(line); }

class DenseFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        h = test::loadHumanoid();
        // The named sample's header and first rows.
        const auto all = lines(readFile(test::dataPath("motions/walk-dense.csv")));
        ASSERT_GT(all.size(), 10u);
        named.assign(all.begin(), all.begin() + 5);
        header = split(named[0]);
        const auto a = lines(readFile(test::dataPath("motions/walk-retargeted.csv")));
        ASSERT_GT(a.size(), 10u);
        headerless.assign(a.begin(), a.begin() + 5);
    }
    int column(const std::string& name) const
    {
        return static_cast<int>(std::find(header.begin(), header.end(), name) - header.begin());
    }
    // Sets field `name` of text line `line` (0 = header) of the named rows.
    std::vector<std::string> withField(std::vector<std::string> ls, int line, const std::string& name,
                                       const std::string& value) const
    {
        auto fs = split(ls[static_cast<std::size_t>(line)]);
        fs[static_cast<std::size_t>(column(name))] = value;
        ls[static_cast<std::size_t>(line)] = joinFields(fs);
        return ls;
    }

    test::Humanoid h;
    std::vector<std::string> named, header, headerless;
};

TEST_F(DenseFiles, BothSamplesLoadInTheModelsJointOrder)
{
    DenseMotion a, b;
    std::string error;
    ASSERT_TRUE(loadDenseMotion(test::dataPath("motions/walk-retargeted.csv"), *h.body(), h.order, a, &error)) << error;
    ASSERT_TRUE(loadDenseMotion(test::dataPath("motions/walk-dense.csv"), *h.body(), h.order, b, &error)) << error;
    EXPECT_EQ(a.format, DenseFormat::Headerless);
    EXPECT_EQ(b.format, DenseFormat::Named);
    EXPECT_DOUBLE_EQ(a.times[30], 1.0); // 30 frames/s by default
    EXPECT_DOUBLE_EQ(b.times[50], 1.0);
    // Row 2 of the headerless file, joint column 4 (l_knee in the URDF's order), lands on l_knee.
    const auto row = lines(readFile(test::dataPath("motions/walk-retargeted.csv")))[1];
    const auto fs = split(row);
    ASSERT_EQ(fs.size(), 7u + h.order.columns.size());
    EXPECT_EQ(h.body()->joint(h.order.columns[3])->jointName, "l_knee");
    EXPECT_EQ(a.jointValues(h.body()->joint("l_knee")->jointId, 1), std::stod(fs[7 + 3]));
    EXPECT_EQ(a.rootQuaternions[1][3], std::stod(fs[6])); // w last
    EXPECT_EQ(motionFileKind("x.yaml"), MotionFileKind::KeyPoses);
    EXPECT_EQ(motionFileKind(test::dataPath("motions/walk-retargeted.csv")), MotionFileKind::Dense);
}

// w, x, y, z order and blank-separated fields read the same motion.
TEST_F(DenseFiles, HeaderlessQuaternionOrderAndSeparators)
{
    DenseMotion a;
    std::string error;
    ASSERT_TRUE(parseDenseMotion(join(headerless), "a.csv", *h.body(), h.order, a, &error)) << error;
    std::string wxyz;
    ASSERT_TRUE(writeHeaderlessMotion(stringSink(wxyz), a, h.order, QuaternionOrder::Wxyz, ' '));
    DenseReadOptions options;
    options.quaternionOrder = QuaternionOrder::Wxyz;
    options.frameRate = 60.0;
    DenseMotion b;
    ASSERT_TRUE(parseDenseMotion(wxyz, "b.txt", *h.body(), h.order, b, &error, options)) << error;
    ASSERT_EQ(b.numFrames(), a.numFrames());
    for (int f = 0; f < a.numFrames(); ++f) {
        EXPECT_EQ(b.rootQuaternions[f], a.rootQuaternions[f]);
        EXPECT_EQ(b.rootPositions[f], a.rootPositions[f]);
        EXPECT_EQ(b.jointValues.col(f), a.jointValues.col(f));
        EXPECT_DOUBLE_EQ(b.times[f], f / 60.0);
    }
}

// A two-legged robot of another shape, with a mimic joint and its joints listed in the file
// in another order than the body's depth-first order.
TEST(DenseJointOrder, UrdfDocumentOrderWithoutMimicJoints)
{
    const std::string urdf = R"(<robot name="m">
      <link name="base"><inertial><mass value="1"/><inertia ixx="0.1" ixy="0" ixz="0" iyy="0.1" iyz="0" izz="0.1"/></inertial></link>
      <link name="a"/><link name="b"/><link name="c"/>
      <joint name="jc" type="revolute"><parent link="base"/><child link="c"/><axis xyz="0 1 0"/>
        <limit lower="-1" upper="1" effort="1" velocity="1"/></joint>
      <joint name="ja" type="revolute"><parent link="base"/><child link="a"/><axis xyz="0 1 0"/>
        <limit lower="-1" upper="1" effort="1" velocity="1"/></joint>
      <joint name="jb" type="revolute"><parent link="a"/><child link="b"/><axis xyz="0 1 0"/>
        <limit lower="-2" upper="2" effort="1" velocity="1"/><mimic joint="ja" multiplier="-2" offset="0.1"/></joint>
    </robot>)";
    UrdfModel model;
    std::string error;
    ASSERT_TRUE(loadUrdfFromString(urdf, "m.urdf", model, &error)) << error;
    JointOrder order;
    ASSERT_TRUE(parseUrdfJointOrder(urdf, "m.urdf", *model.body, order, &error)) << error;
    ASSERT_EQ(order.columns.size(), 2u);
    EXPECT_EQ(model.body->joint(order.columns[0])->jointName, "jc");
    EXPECT_EQ(model.body->joint(order.columns[1])->jointName, "ja");
    DenseMotion m;
    ASSERT_TRUE(parseDenseMotion("0 0 1 0 0 0 1 0.5 0.25\n0 0 1 0 0 0 1 0.5 0.25\n", "m.txt", *model.body, order, m, &error)) << error;
    EXPECT_EQ(m.jointValues(model.body->joint("jc")->jointId, 0), 0.5);
    EXPECT_EQ(m.jointValues(model.body->joint("ja")->jointId, 0), 0.25);
    EXPECT_DOUBLE_EQ(m.jointValues(model.body->joint("jb")->jointId, 0), -2 * 0.25 + 0.1);
    // Named columns: the mimic joint may be left out too.
    ASSERT_TRUE(parseDenseMotion("time,root_x,root_y,root_z,root_qx,root_qy,root_qz,root_qw,ja,jc\n"
                                 "0,0,0,1,0,0,0,1,0.25,0.5\n0.1,0,0,1,0,0,0,1,0.25,0.5\n",
                                 "m.csv", *model.body, order, m, &error)) << error;
    EXPECT_DOUBLE_EQ(m.jointValues(model.body->joint("jb")->jointId, 1), -0.4);
}

// Every bad file gets one line "file:line:column: what" that names what to fix.
TEST_F(DenseFiles, BadFilesTable)
{
    struct Case {
        const char* what;
        std::vector<std::string> text;
        const char* where;    // "line:column"
        const char* message;  // a part of the message
        bool readOnly = true; // false: the provider refuses it
    };
    auto ragged = named;
    ragged[2] = ragged[2].substr(0, ragged[2].rfind(','));
    const int knee = column("l_knee");
    auto unknownJoint = withField(named, 0, "l_knee", "l_kne");
    auto missingJoint = named;
    for (auto& l : missingJoint) {
        auto fs = split(l);
        fs.erase(fs.begin() + knee);
        l = joinFields(fs);
    }
    auto duplicate = withField(named, 0, "l_knee", "r_knee");
    auto wrongCount = headerless;
    wrongCount[0] += ",0.5";
    auto raggedA = headerless;
    raggedA[3] = raggedA[3].substr(0, raggedA[3].rfind(','));
    // Contacts: all zero, a value that is not 0 or 1, a link the model lacks, and a flight.
    auto contacts = [&](const std::string& left, const std::string& right, const std::string& name = "contact_l_foot") {
        auto ls = named;
        ls[0] += "," + name + ",contact_r_foot";
        for (std::size_t i = 1; i < ls.size(); ++i) ls[i] += "," + left + "," + right;
        return ls;
    };
    auto flight = contacts("1", "1");
    flight[3] = flight[3].substr(0, flight[3].size() - 3) + "0,0";
    // The header column of a field: 1 + the characters before it.
    auto col = [&](const std::vector<std::string>& ls, int line, int field) {
        const std::string& l = ls[static_cast<std::size_t>(line)];
        std::size_t p = 0;
        for (int i = 0; i < field; ++i) p = l.find(',', p) + 1;
        return std::to_string(line + 1) + ":" + std::to_string(p + 1);
    };
    const int rootZ = column("root_z");
    const std::vector<Case> cases = {
        {"ragged row", ragged, nullptr, "a ragged row: 28 columns where the header has 29"},
        {"NaN", withField(named, 2, "root_z", "nan"), nullptr, "root_z is not finite: \"nan\""},
        {"not a number", withField(named, 2, "root_z", "0.7x"), nullptr, "root_z is not a number: \"0.7x\""},
        {"time goes back", withField(named, 3, "time", "0.02"), nullptr, "time \"0.02\" is not after the row above's"},
        {"wrong column count", wrongCount, "1:", "29 columns, but the model \"humanoid\" needs 28: root x, y, z, the quaternion qx, qy, qz, qw, then 21 joints in this order: l_hip_yaw, l_hip_roll"},
        {"ragged headerless row", raggedA, nullptr, "a ragged row: 27 columns where the rows above have 28"},
        {"unknown joint", unknownJoint, nullptr, "unknown joint \"l_kne\" (did you mean \"l_knee\"?); joints without a column: l_knee"},
        {"missing joint", missingJoint, "1:1", "joints without a column: l_knee"},
        {"a column twice", duplicate, nullptr, "column \"r_knee\" is given twice"},
        {"no contact anywhere", contacts("0", "0"), nullptr, "no contact anywhere: contact_l_foot, contact_r_foot are 0 in every row"},
        {"contact not 0 or 1", contacts("1", "0.5"), nullptr, "contact_r_foot must be 0 or 1, not \"0.5\""},
        {"contact of no link", contacts("1", "1", "contact_l_fot"), nullptr, "the model has no link \"l_fot\" (did you mean \"l_foot\""},
        {"flight phase", flight, "4:1:", "no foot is in contact from 0.04 s to 0.04 s (frames 2 to 2): a flight phase cannot be balanced", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DenseMotion m;
        std::string error;
        bool ok = parseDenseMotion(join(c.text), "bad.csv", *h.body(), h.order, m, &error);
        if (!c.readOnly) {
            ASSERT_TRUE(ok) << error;
            DenseMotionProvider provider;
            ok = provider.init(h.body(), m, h.model.soles(), &error);
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_TRUE(std::regex_search(error, std::regex("^bad\\.csv:[0-9]+:[0-9]+: "))) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        if (c.where) {
            EXPECT_EQ(error.find(std::string("bad.csv:") + c.where), 0u) << error;
        }
    }
    // The column points at the field: NaN in row 2's root_z.
    DenseMotion m;
    std::string error;
    EXPECT_FALSE(parseDenseMotion(join(withField(named, 2, "root_z", "nan")), "bad.csv", *h.body(), h.order, m, &error));
    EXPECT_EQ(error.find("bad.csv:" + col(withField(named, 2, "root_z", "nan"), 2, rootZ) + ": "), 0u) << error;
}

TEST_F(DenseFiles, ExtraColumnsAreKeptOrRefusedByName)
{
    auto ls = named;
    ls[0] += ",marker_x";
    for (std::size_t i = 1; i < ls.size(); ++i) ls[i] += "," + std::to_string(i) + ".5";
    DenseMotion m;
    std::string error;
    ASSERT_TRUE(parseDenseMotion(join(ls), "x.csv", *h.body(), h.order, m, &error)) << error;
    ASSERT_EQ(m.extraNames, std::vector<std::string>{"marker_x"});
    EXPECT_EQ(m.extraValues(0, 1), 2.5);
    std::string written;
    ASSERT_TRUE(writeDenseMotion(stringSink(written), *h.body(), m));
    EXPECT_EQ(written, join(ls)); // the sample's numbers are already in their shortest form
    DenseReadOptions refuse;
    refuse.keepExtraColumns = false;
    EXPECT_FALSE(parseDenseMotion(join(ls), "x.csv", *h.body(), h.order, m, &error, refuse));
    EXPECT_NE(error.find("unknown column \"marker_x\""), std::string::npos) << error;
}

// The tool's own output, with every optional column (contacts, desired ZMP, all link poses, a
// carried column), read back and written again gives the same bytes; and reading it back
// gives exactly the numbers of the motion.
TEST_F(DenseFiles, OutputReadBackWritesTheSameBytes)
{
    std::string error;
    auto ls = named;
    ls[0] += ",marker_x";
    for (std::size_t i = 1; i < ls.size(); ++i) ls[i] += "," + std::to_string(i) + ".25";
    DenseMotion source;
    ASSERT_TRUE(loadDenseMotion(test::dataPath("motions/walk-dense.csv"), *h.body(), h.order, source, &error)) << error;
    DenseMotion carry;
    ASSERT_TRUE(parseDenseMotion(join(ls), "x.csv", *h.body(), h.order, carry, &error)) << error;
    DenseMotionProvider provider;
    ASSERT_TRUE(provider.init(h.body(), source, h.model.soles(), &error)) << error;
    BodyMotion out;
    ASSERT_TRUE(test::balance(h.body(), provider, out, 2, true));

    MotionCsvOptions options;
    options.se3 = true;
    setProviderColumns(options, provider);
    options.carry = &carry;
    std::string first;
    ASSERT_TRUE(writeMotionCsv(stringSink(first), *h.body(), out, 0, out.numFrames() - 1, options));
    DenseMotion back;
    ASSERT_TRUE(parseDenseMotion(first, "out.csv", *h.body(), h.order, back, &error)) << error;
    std::string second;
    ASSERT_TRUE(writeDenseMotion(stringSink(second), *h.body(), back));
    EXPECT_TRUE(first == second);
    ASSERT_EQ(back.numFrames(), out.numFrames());
    EXPECT_EQ(back.contactLinks, provider.feet());
    EXPECT_TRUE(back.hasDesiredZmp);
    for (int f = 0; f < out.numFrames(); ++f) {
        for (int j = 0; j < h.body()->numJoints(); ++j) ASSERT_EQ(back.jointValues(j, f), out.jointValueSeq().at(f, j));
        ASSERT_EQ(back.rootPositions[f], out.linkPositionSeq().at(f, 0).translation());
    }
    // Columns the writer adds are there by name, in world coordinates.
    const auto names = back.extraNames;
    for (const char* n : {"root_roll", "zmp_x", "zmp_y", "zmp_rel_x", "com_z", "link_l_foot_qw", "marker_x"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    }
    // And the read-back output is a dense motion that balances again.
    DenseMotionProvider again;
    ASSERT_TRUE(again.init(h.body(), back, h.model.soles(), &error)) << error;
    for (std::size_t k = 0; k < again.feet().size(); ++k) EXPECT_FALSE(again.contactsInferred(static_cast<int>(k)));
}

// A long motion (its rows formatted by several threads) reads back and writes again (on one
// thread) to the same bytes.
TEST_F(DenseFiles, LongOutputReadBackWritesTheSameBytes)
{
    std::string error;
    KeyPoseSeq seq;
    ASSERT_TRUE(loadKeyPoseSeq(test::dataPath("motions/walk.yaml"), *h.body(), seq, &error)) << error;
    KeyPoseProvider keys;
    ASSERT_TRUE(keys.init(h.body(), seq, h.model.soles(), &error)) << error;
    BodyMotion motion;
    sampleProvider(keys, *h.body(), 1000.0, motion); // 8301 frames: five chunks of rows
    std::string first;
    ASSERT_TRUE(writeMotionCsv(stringSink(first), *h.body(), motion, 0, motion.numFrames() - 1));
    DenseMotion back;
    ASSERT_TRUE(parseDenseMotion(first, "out.csv", *h.body(), h.order, back, &error)) << error;
    ASSERT_EQ(back.numFrames(), motion.numFrames());
    std::string second;
    ASSERT_TRUE(writeDenseMotion(stringSink(second), *h.body(), back));
    EXPECT_TRUE(first == second);
}

TEST_F(DenseFiles, LongOutputIsTheSameOnAnyNumberOfThreads)
{
    // The calling thread alone, and worker threads with copies of the body, with every kind of
    // column: links' poses, contacts, the desired ZMP asked of the provider row by row or taken
    // from a sampled sequence over part of the frames (the rows outside it ask the provider),
    // a carried column.
    std::string error;
    KeyPoseSeq seq;
    ASSERT_TRUE(loadKeyPoseSeq(test::dataPath("motions/walk.yaml"), *h.body(), seq, &error)) << error;
    KeyPoseProvider keys;
    ASSERT_TRUE(keys.init(h.body(), seq, h.model.soles(), &error)) << error;
    const double rate = 1000.0;
    BodyMotion motion;
    sampleProvider(keys, *h.body(), rate, motion);
    const KeyPoseContacts contacts(seq);
    const int last = motion.numFrames() - 1;
    std::vector<Vector3> desired;
    const int firstInSpan = 500;
    for (int f = firstInSpan; f <= last - 500; ++f) {
        keys.seek(f / rate);
        desired.push_back(*keys.zmp());
    }
    DenseMotion carry;
    for (int k = 0; k <= 90; ++k) carry.times.push_back(0.1 * k);
    carry.extraNames = {"marker_x"};
    carry.extraValues.resize(1, 91);
    for (int k = 0; k <= 90; ++k) carry.extraValues(0, k) = std::sin(0.3 * k);
    std::string reference;
    for (int threads : {1, 4, 0}) {
        for (bool sampled : {false, true}) {
            SCOPED_TRACE("threads " + std::to_string(threads) + (sampled ? ", sampled ZMP" : ""));
            MotionCsvOptions options;
            options.se3 = true;
            setProviderColumns(options, keys, contacts);
            options.threads = threads;
            options.carry = &carry;
            if (sampled) {
                options.desiredZmp = desired.data();
                options.desiredZmpFirstFrame = firstInSpan;
                options.desiredZmpNumFrames = static_cast<int>(desired.size());
            }
            std::string text;
            ASSERT_TRUE(writeMotionCsv(stringSink(text), *h.body(), motion, 0, last, options));
            if (reference.empty()) {
                reference = text;
                EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 8000);
            } else {
                EXPECT_TRUE(text == reference);
            }
        }
    }
}

}  // namespace

}  // namespace vlm
