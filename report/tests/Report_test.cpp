// The HTML report: the writer's checks and its atomic file, the batch index, and the page in a
// real headless Chromium with every network request sent to a closed proxy: it loads from
// file:// with no console line and no request, shows the robot, has its chart series, opens
// at the time in the URL in the pose the host's own kinematics gives, shows the summary's
// figures and names a mesh it left out. The walk on the sample humanoid is balanced here.
#include <sys/stat.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "host/io/RobotModel.h"
#include "report/Report.h"
#include "report/ReportMeshes.h"
#include "report/tests/HeadlessBrowser.h"
#include "report/tests/ReportTestData.h"
#include "tests/support/CommandRun.h"

namespace {

using namespace vlm;
using namespace vlm::report;
using namespace vlm::report::test;
using vlm::test::fileExists;
using vlm::test::listDir;
using vlm::test::ScratchDir;

const std::string kHumanoid = std::string(VLM_DATA_DIR) + "/humanoid.urdf";
const std::string kWalk = std::string(VLM_DATA_DIR) + "/motions/walk.yaml";
// The shared models beside the project (as CI lays them), or where $VLM_SHARED_MODELS_DIR says.
const std::string kSharedModels =
    std::getenv("VLM_SHARED_MODELS_DIR") ? std::getenv("VLM_SHARED_MODELS_DIR") : VLM_SHARED_MODELS_DIR;
const std::string kTalosWithMeshes =
    kSharedModels + "/example-robot-data/robots/talos_data/robots/talos_reduced.urdf";

std::size_t fileSize(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// A kilogram that the URDF loader takes for a link's mass.
const char* const kInertial =
    "<inertial><mass value=\"1\"/><inertia ixx=\"0.01\" iyy=\"0.01\" izz=\"0.01\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial>";

// The smallest data the writer takes: three frames of a one-link robot.
ReportData tinyData()
{
    ReportData d;
    d.title = "tiny";
    d.times = {0.0, 0.01, 0.02};
    d.desiredZmp = d.unbalancedZmp = d.balancedZmp = d.cm = std::vector<Vector3>(3, Vector3::Zero());
    d.balanced.rootPoseSeq = std::vector<Affine3>(3, Affine3::Identity());
    EXPECT_TRUE(setRobotFromUrdf(d, "<robot name=\"one\"><link name=\"base\">" + std::string(kInertial) + "</link></robot>"));
    return d;
}

TEST(ReportWriter, RefusesInconsistentDataWithOneLineAndWritesNothing)
{
    if (!reportAvailable()) GTEST_SKIP() << "built without the report's script";
    struct Case {
        const char* what;
        void (*spoil)(ReportData&);
        const char* message;
    };
    const Case cases[] = {
        {"no frames", [](ReportData& d) { d.times.clear(); }, "no frames"},
        {"short ZMP", [](ReportData& d) { d.balancedZmp.pop_back(); }, "balancedZmp has 2 frames, times has 3"},
        {"joint values", [](ReportData& d) { d.jointNames = {"j"}; }, "balanced.jointValueSeq has 0 values"},
        {"half ghost", [](ReportData& d) { d.unbalanced.rootPoseSeq.resize(1); }, "unbalanced motion"},
        {"time order", [](ReportData& d) { d.times[2] = 0.005; }, "times must increase (frame 2)"},
        {"no robot", [](ReportData& d) { d.body.reset(); }, "no robot"},
        {"bad physics", [](ReportData& d) { d.summary.physicsJson = "{\"engine\":"; }, "physics summary"},
    };
    const ScratchDir scratch("report-writer");
    ASSERT_FALSE(scratch.path().empty());
    for (const Case& c : cases) {
        ReportData d = tinyData();
        c.spoil(d);
        std::string error;
        EXPECT_FALSE(writeReport(d, scratch.path() + "/r.html", &error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what << ": one line";
        EXPECT_TRUE(listDir(scratch.path()).empty()) << c.what << ": nothing is left behind";
    }
}

TEST(ReportWriter, ReplacesAFileOnlyWhenCompleteAndRefusesAFolder)
{
    if (!reportAvailable()) GTEST_SKIP() << "built without the report's script";
    const ScratchDir scratch("report-atomic");
    ASSERT_FALSE(scratch.path().empty());
    const std::string path = scratch.path() + "/r.html";
    std::ofstream(path) << "old";
    ReportData bad = tinyData();
    bad.cm.clear();
    std::string error;
    EXPECT_FALSE(writeReport(bad, path, &error));
    EXPECT_EQ(vlm::test::readFile(path), "old");

    ASSERT_TRUE(writeReport(tinyData(), path, &error)) << error;
    const std::string html = vlm::test::readFile(path);
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(listDir(scratch.path()), std::vector<std::string>{"r.html"}) << "no temporary file stays";
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    EXPECT_FALSE(writeReport(tinyData(), scratch.path(), &error));
    EXPECT_NE(error.find("it is a folder"), std::string::npos) << error;
    EXPECT_FALSE(writeReport(tinyData(), scratch.path() + "/no/such/folder/r.html", &error));
    EXPECT_EQ(error.rfind(scratch.path() + "/no/such/folder/r.html: cannot write the report", 0), 0u) << error;
}

TEST(ReportWriter, TextFromTheDataCannotEndThePagesScripts)
{
    if (!reportAvailable()) GTEST_SKIP() << "built without the report's script";
    const ScratchDir scratch("report-escape");
    ASSERT_FALSE(scratch.path().empty());
    ReportData d = tinyData();
    d.summary.warnings = {"</script><script>alert(1)</script>"};
    d.summary.motion = "<!-- a \"motion\" & more";
    std::string error;
    ASSERT_TRUE(writeReport(d, scratch.path() + "/r.html", &error)) << error;
    const std::string html = vlm::test::readFile(scratch.path() + "/r.html");
    std::size_t closes = 0;
    for (std::size_t at = html.find("</script>"); at != std::string::npos; at = html.find("</script>", at + 1)) ++closes;
    EXPECT_EQ(closes, 2u) << "the data's and the script's own elements only";
    EXPECT_EQ(html.find("<!-- a"), std::string::npos);
}

TEST(ReportWriter, SaysWhenTheBuildHasNoReport)
{
    if (BALANCER_WITH_REPORT) {
        EXPECT_TRUE(reportAvailable());
        return;
    }
    EXPECT_FALSE(reportAvailable());
    std::string error;
    EXPECT_FALSE(writeReport(tinyData(), "/tmp/never-written.html", &error));
    EXPECT_NE(error.find("unavailable"), std::string::npos) << error;
    EXPECT_FALSE(fileExists("/tmp/never-written.html"));
}

TEST(ReportIndex, ListsEveryClipWithItsVerdictAndLink)
{
    const ScratchDir scratch("report-index");
    ASSERT_FALSE(scratch.path().empty());
    const std::vector<ReportIndexEntry> entries = {
        {"walk.yaml", "walk.html", true, "balanced", 0.0412, 0.00125},
        {"bad <clip>.yaml", "", false, "failed: no desired ZMP at 1.000 s", -1.0, -1.0},
    };
    std::string error;
    ASSERT_TRUE(writeReportIndex(entries, scratch.path() + "/index.html", &error)) << error;
    const std::string html = vlm::test::readFile(scratch.path() + "/index.html");
    EXPECT_NE(html.find("1 of 2 clips balanced"), std::string::npos);
    EXPECT_NE(html.find("<a href=\"walk.html\">"), std::string::npos);
    EXPECT_NE(html.find("<td class=\"num\">41.20</td><td class=\"num\">1.25</td>"), std::string::npos);
    EXPECT_NE(html.find("bad &lt;clip&gt;.yaml"), std::string::npos);
    EXPECT_NE(html.find("<td class=\"bad\">failed: no desired ZMP at 1.000 s</td>"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
}

// ---- In the browser ----------------------------------------------------------------------

// The walk, balanced once for every test of the suite, its report written and opened at two
// times.
class WalkReportInBrowser : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!reportAvailable()) return;
        scratch_ = new ScratchDir("report-walk");
        run_ = new ReportRun;
        std::string error;
        if (!runBalancer(kHumanoid, kWalk, *run_, &error)) {
            setupError_ = error;
            return;
        }
        data_ = new ReportData(reportDataOf(*run_, kHumanoid, "walk.yaml"));
        data_->summary.warnings = {"a warning for the test: <b>not markup</b> & kept as text"};
        path_ = scratch_->path() + "/walk.html";
        if (!writeReport(*data_, path_, &error)) {
            setupError_ = error;
            return;
        }
        // A copy for people to look at (the documentation's picture), when asked for.
        if (const char* keep = std::getenv("VLM_REPORT_OUTPUT_DIR")) {
            ReportData shown = *data_;
            shown.summary.warnings.clear();
            writeReport(shown, std::string(keep) + "/walk-report.html", &error);
        }
        atEarly_ = new PageCheck(openReport(BALANCER_CHROMIUM, path_, "#t=1.0"));
        atLate_ = new PageCheck(openReport(BALANCER_CHROMIUM, path_, "#t=3.2"));
    }
    static void TearDownTestSuite()
    {
        delete atEarly_;
        delete atLate_;
        delete data_;
        delete run_;
        delete scratch_;
    }
    void SetUp() override
    {
        if (!reportAvailable()) GTEST_SKIP() << "built without the report's script";
        ASSERT_EQ(setupError_, "");
        if (std::string(BALANCER_CHROMIUM).empty()) GTEST_SKIP() << atEarly_->failure;
        ASSERT_TRUE(atEarly_->ran) << atEarly_->failure;
        ASSERT_TRUE(atLate_->ran) << atLate_->failure;
    }

    static ScratchDir* scratch_;
    static ReportRun* run_;
    static ReportData* data_;
    static std::string path_;
    static std::string setupError_;
    static PageCheck* atEarly_;
    static PageCheck* atLate_;
};
ScratchDir* WalkReportInBrowser::scratch_ = nullptr;
ReportRun* WalkReportInBrowser::run_ = nullptr;
ReportData* WalkReportInBrowser::data_ = nullptr;
std::string WalkReportInBrowser::path_;
std::string WalkReportInBrowser::setupError_;
PageCheck* WalkReportInBrowser::atEarly_ = nullptr;
PageCheck* WalkReportInBrowser::atLate_ = nullptr;

std::vector<double> numbers(const std::string& text)
{
    std::vector<double> out;
    std::istringstream in(text);
    for (double v; in >> v;) out.push_back(v);
    return out;
}

TEST_F(WalkReportInBrowser, LoadsFromFileWithNoConsoleLineNoRequestAndFitsInThreeMegabytes)
{
    for (const PageCheck* page : {atEarly_, atLate_}) {
        EXPECT_TRUE(page->consoleLines.empty()) << page->consoleLines.front();
        EXPECT_EQ(page->value("resources"), "0") << "requests that left the page: " << page->value("resource");
        EXPECT_EQ(page->value("errors"), "0") << page->value("error");
    }
    const std::size_t size = fileSize(path_);
    EXPECT_GT(size, 0u);
    EXPECT_LE(size, 3u * 1000u * 1000u);
    RecordProperty("walk_report_bytes", std::to_string(size));
    std::printf("walk report: %zu bytes\n", size);
}

TEST_F(WalkReportInBrowser, CanvasShowsTheRobotInItsColour)
{
    const std::vector<double> canvas = numbers(atEarly_->value("canvas"));
    const std::vector<double> robot = numbers(atEarly_->value("robotPixels"));
    const std::vector<double> colour = numbers(atEarly_->value("robotColour"));
    ASSERT_EQ(canvas.size(), 1u);
    ASSERT_EQ(robot.size(), 1u);
    ASSERT_EQ(colour.size(), 3u);
    // The humanoid stands about 1.5 m tall in a view a few metres wide: well over 1 % of the
    // canvas, and far less than all of it.
    EXPECT_GT(robot[0], 0.01 * canvas[0]);
    EXPECT_LT(robot[0], 0.5 * canvas[0]);
    // Its links are drawn in the report's blue (with the orange ghost over part of it): blue
    // must dominate red in the mean of the robot's pixels, whatever the lighting.
    EXPECT_GT(colour[2], colour[0] + 20.0) << atEarly_->value("robotColour");
}

TEST_F(WalkReportInBrowser, ChartsHaveTheirSeriesOverEveryFrame)
{
    const auto range = atEarly_->lines.equal_range("chart");
    std::vector<std::string> charts;
    for (auto it = range.first; it != range.second; ++it) charts.push_back(it->second);
    ASSERT_EQ(charts.size(), 3u);
    const std::string n = std::to_string(data_->times.size());
    EXPECT_EQ(charts[0], n + " desired unbalanced balanced support_max_x support_min_x");
    EXPECT_EQ(charts[1], n + " desired unbalanced balanced support_max_y support_min_y");
    EXPECT_EQ(charts[2], n + " unbalanced balanced");
}

TEST_F(WalkReportInBrowser, TimeInTheUrlGivesThePoseTheHostComputes)
{
    Body& body = *run_->model.body;
    for (const auto& [page, time] : {std::pair{atEarly_, 1.0}, std::pair{atLate_, 3.2}}) {
        EXPECT_NEAR(std::stod(page->value("time")), time, 1e-9);
        // Every chart's cursor stands at the same time.
        const auto cursors = page->lines.equal_range("chartCursor");
        int numCursors = 0;
        for (auto it = cursors.first; it != cursors.second; ++it, ++numCursors) {
            EXPECT_EQ(it->second.substr(0, it->second.find(' ')), page->value("time")) << it->second;
        }
        EXPECT_EQ(numCursors, 3);
        const int frame = std::stoi(page->value("frame"));
        EXPECT_EQ(frame, static_cast<int>(std::lround(time * run_->frameRate)));
        poseAt(body, run_->balanced, frame);
        int compared = 0;
        for (const auto& [name, at] : linkOrigins(*page)) {
            const Vector3 p(at[0], at[1], at[2]);
            const Link* link = body.link(name);
            ASSERT_NE(link, nullptr) << name;
            // The page's own kinematics (its scene description, y-up scene) against the host's, from
            // joint values written with 1e-6 rad and positions with 1e-5 m: 0.1 mm is ample.
            EXPECT_NEAR((p - link->position).norm(), 0.0, 1e-4) << name << " at t = " << time;
            ++compared;
        }
        EXPECT_EQ(compared, body.numLinks());
        // The scene is y-up: model (x, y, z) is drawn at (x, z, −y), so up is up on screen.
        const auto scene = page->lines.equal_range("sceneLink");
        int drawn = 0;
        for (auto it = scene.first; it != scene.second; ++it, ++drawn) {
            std::istringstream in(it->second);
            std::string name;
            Vector3 p;
            in >> name >> p.x() >> p.y() >> p.z();
            const Link* link = body.link(percentDecoded(name));
            ASSERT_NE(link, nullptr) << name;
            const Vector3 expected(link->position.x(), link->position.z(), -link->position.y());
            EXPECT_NEAR((p - expected).norm(), 0.0, 1e-4) << name << " in the scene at t = " << time;
        }
        EXPECT_EQ(drawn, body.numLinks());
        // The ghost plays the unbalanced motion.
        poseAt(body, run_->unbalanced, frame);
        const auto ghost = page->lines.equal_range("ghostLink");
        int ghosts = 0;
        for (auto it = ghost.first; it != ghost.second; ++it, ++ghosts) {
            std::istringstream in(it->second);
            std::string name;
            Vector3 p;
            in >> name >> p.x() >> p.y() >> p.z();
            const Link* link = body.link(percentDecoded(name));
            ASSERT_NE(link, nullptr) << name;
            EXPECT_NEAR((p - link->position).norm(), 0.0, 1e-4) << "ghost " << name << " at t = " << time;
        }
        EXPECT_EQ(ghosts, body.numLinks());
    }
    // The two times are different poses: the left foot has stepped forward in between.
    auto foot = [](const PageCheck* page) {
        const auto links = page->lines.equal_range("link");
        for (auto it = links.first; it != links.second; ++it) {
            if (it->second.rfind("l_foot ", 0) == 0) return numbers(it->second.substr(7));
        }
        return std::vector<double>{};
    };
    const std::vector<double> early = foot(atEarly_), late = foot(atLate_);
    ASSERT_EQ(early.size(), 3u);
    ASSERT_EQ(late.size(), 3u);
    EXPECT_GT(late[0] - early[0], 0.05);
}

TEST_F(WalkReportInBrowser, SummaryTableShowsTheFiguresItWasGiven)
{
    const std::string& dom = atEarly_->dom;
    auto cell = [&](const std::string& key) {
        const std::regex re("data-key=\"" + key + "\">([^<]*)<");
        std::smatch m;
        return std::regex_search(dom, m, re) ? m[1].str() : std::string("(absent)");
    };
    const ReportSummary& s = data_->summary;
    const std::pair<const char*, double> figures[] = {
        {"before.maxX", s.before.maxX}, {"before.maxY", s.before.maxY}, {"before.rmsX", s.before.rmsX},
        {"before.rmsY", s.before.rmsY}, {"before.maxXY", s.before.maxHorizontal},
        {"after.maxX", s.after.maxX}, {"after.maxY", s.after.maxY}, {"after.rmsX", s.after.rmsX},
        {"after.rmsY", s.after.rmsY}, {"after.maxXY", s.after.maxHorizontal},
        {"margin.min", s.marginMin}, {"waistShift", s.waistShift}};
    for (const auto& [key, metres] : figures) {
        const std::string text = cell(key);
        // Shown in millimetres with two decimals: within half of the last digit.
        EXPECT_NEAR(std::stod(text == "(absent)" ? "nan" : text), 1000.0 * metres, 0.005 + 1e-9)
            << key << " shows " << text;
    }
    char marginTime[32];
    std::snprintf(marginTime, sizeof marginTime, "%.2f", s.marginTime);
    EXPECT_EQ(cell("margin.time"), marginTime);
    EXPECT_EQ(cell("motion"), "walk.yaml");
    EXPECT_EQ(cell("robot"), "humanoid (21 joints, 55.8 kg)");
    EXPECT_NE(dom.find("a warning for the test: &lt;b&gt;not markup&lt;/b&gt; &amp; kept as text"), std::string::npos)
        << "warnings are shown as text";
    EXPECT_GT(s.before.maxHorizontal, 3.0 * s.after.maxHorizontal) << "the walk was balanced";
}

// The walk on the sample humanoid stripped of its visuals (drawn from its collision boxes) and
// of all its geometry (drawn from its inertias): both robots cover a fair share of the view,
// the links that fell back are named once, and a physics summary of two engines, one with a
// field the page does not know, reads as a table of engine, motion, inverse dynamics and
// simulation, with the unknown field shown as it is.
TEST(ReportInBrowser, ARobotWithoutVisualsIsDrawnAndThePhysicsChecksReadAsATable)
{
    if (!reportAvailable()) GTEST_SKIP() << "built without the report's script";
    if (std::string(BALANCER_CHROMIUM).empty()) GTEST_SKIP() << "no chromium found when the build was configured";
    const ScratchDir scratch("report-fallback");
    ASSERT_FALSE(scratch.path().empty());
    const std::string urdf = std::regex_replace(readText(kHumanoid), std::regex("<visual>[\\s\\S]*?</visual>"), "");
    ASSERT_EQ(urdf.find("<visual"), std::string::npos);
    const std::string stripped = scratch.path() + "/no-visuals.urdf";
    std::ofstream(stripped) << urdf;
    ReportRun run;
    std::string error;
    ASSERT_TRUE(runBalancer(stripped, std::string(VLM_DATA_DIR) + "/motions/walk.yaml", run, &error)) << error;
    const std::string physics = R"([
      {"engine": "DART", "motion": "unbalanced", "valid": true, "error": null,
       "inverse_dynamics": {"feasible": false, "min_margin": -0.0123, "frames_outside": 12, "flight": false},
       "simulation": {"upright": false, "fall_time": 3.67, "max_tilt": 0.6, "max_root_drift": 0.2}},
      {"engine": "MuJoCo", "motion": "balanced", "valid": true, "error": null, "variants_upright": "16 of 16",
       "inverse_dynamics": {"feasible": true, "min_margin": 0.0213, "frames_outside": 0},
       "simulation": {"upright": true, "fall_time": null, "max_tilt": 0.02}},
      {"motion": "balanced", "valid": false, "error": "the robot has a link of 10 000 kg"}])";
    const struct {
        const char* what;
        bool keepCollisions;
        const char* fallback; // in the page's warnings
    } cases[] = {
        // The sample's feet alone have collision boxes.
        {"collision boxes", true,
         "links drawn without visuals: 2 links from their collision shapes (l_foot, r_foot); 22 links as boxes of "
         "their inertia (waist, "},
        {"inertia boxes", false, "links drawn without visuals: 24 links as boxes of their inertia (waist, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReportData d = reportDataOf(run, stripped, "walk.yaml");
        if (!c.keepCollisions) d.geometry = VisualGeometry();
        d.summary.physicsJson = physics;
        const std::string path = scratch.path() + "/fallback.html";
        ASSERT_TRUE(writeReport(d, path, &error)) << error;
        if (const char* keep = std::getenv("VLM_REPORT_OUTPUT_DIR")) {
            writeReport(d, std::string(keep) + "/no-visuals-" + (c.keepCollisions ? "collisions" : "inertia") + ".html", &error);
        }
        const PageCheck page = openReport(BALANCER_CHROMIUM, path, "#t=1.0");
        ASSERT_TRUE(page.ran) << page.failure;
        EXPECT_EQ(page.value("errors"), "0") << page.value("error");
        // The humanoid fills about a twentieth of the canvas with its visuals; its collision
        // boxes and inertia boxes are of its size.
        EXPECT_GT(std::stod(page.value("robotPixels")), 0.03 * std::stod(page.value("canvas")));
        const std::string dom = unescapeHtml(page.dom);
        EXPECT_NE(dom.find(c.fallback), std::string::npos) << "the links that fell back are named";

        auto cell = [&](const std::string& key) {
            const std::regex re("data-key=\"" + key + "\"[^>]*>([^<]*)<");
            std::smatch m;
            return std::regex_search(dom, m, re) ? m[1].str() : std::string("(absent)");
        };
        EXPECT_EQ(cell("physics.0.engine"), "DART");
        EXPECT_EQ(cell("physics.0.motion"), "unbalanced");
        EXPECT_EQ(cell("physics.0.inverse_dynamics"), "infeasible: margin -12.30 mm, 12 frames outside");
        EXPECT_EQ(cell("physics.0.simulation"), "falls at 3.67 s, tilt 34.4°, drift 200.00 mm");
        EXPECT_EQ(cell("physics.1.engine"), "MuJoCo");
        EXPECT_EQ(cell("physics.1.inverse_dynamics"), "feasible: margin 21.30 mm");
        EXPECT_EQ(cell("physics.1.simulation"), "upright, tilt 1.1°");
        EXPECT_NE(dom.find("variants upright: 16 of 16"), std::string::npos) << "an unknown field as it is";
        EXPECT_EQ(cell("physics.2.error"), "not checked: the robot has a link of 10 000 kg");
        EXPECT_NE(dom.find("data-key=\"physics.0.simulation\" class=\"verdict-bad\""), std::string::npos);
        EXPECT_NE(dom.find("data-key=\"physics.1.simulation\" class=\"verdict-ok\""), std::string::npos);
        // The summary with its physics table and warnings is taller than the view's least
        // height: the view grows with it, and no blank gap is left under the player (the
        // controls' row ends where the summary does, within two rows of the table; with a view
        // of a fixed height the gap was 250 px).
        const std::vector<double> layout = numbers(page.value("layout"));
        ASSERT_EQ(layout.size(), 2u);
        EXPECT_GT(layout[1], 600.0) << "the summary is the taller column";
        EXPECT_NEAR(layout[0], layout[1], 50.0);
        // Every length of the charts in millimetres, as in the summary.
        EXPECT_NE(dom.find("ZMP x (world) [mm]"), std::string::npos);
        EXPECT_EQ(dom.find("ZMP y (world) [m]"), std::string::npos) << "no chart in metres";
        EXPECT_NE(dom.find("ZMP y (world) [mm]"), std::string::npos);
    }
}

// A robot made in code, of no robot file at all: a root facing −x, a prismatic joint, a
// revolute joint about a slanted axis behind a turned offset, a joint that mimics it (−2 q +
// 0.1) and a mesh given by hand. The page poses every link where the host's own forward
// kinematics puts it, frame by frame.
TEST(ReportInBrowser, ARobotOfNoFilePosesAsTheHostPosesItPrismaticMimicAndAll)
{
    if (!reportAvailable()) GTEST_SKIP() << "built without the report's script";
    if (std::string(BALANCER_CHROMIUM).empty()) GTEST_SKIP() << "no chromium found when the build was configured";
    const ScratchDir scratch("report-no-file");
    ASSERT_FALSE(scratch.path().empty());
    BodyBuilder b("made in code");
    b.addLink("base", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 5.0, Vector3::Zero(),
              Vector3(0.05, 0.05, 0.05).asDiagonal());
    b.addLink("slider", "base", JointType::Prismatic, Vector3(0, 1, 1), Vector3(0.1, 0, 0.2), 1.0, Vector3::Zero(),
              Vector3(0.01, 0.01, 0.01).asDiagonal());
    BodyBuilder::LinkDescription arm;
    arm.name = "arm";
    arm.parentName = "slider";
    arm.jointType = JointType::Revolute;
    arm.jointAxis = Vector3(1, 2, 3);
    arm.offsetTranslation = Vector3(0, 0.3, 0.1);
    arm.offsetRotation = Eigen::AngleAxisd(0.7, Vector3(0.3, -1, 0.2).normalized()).toRotationMatrix();
    arm.mass = 1.0;
    arm.inertia = Vector3(0.01, 0.01, 0.01).asDiagonal();
    b.addLink(arm);
    BodyBuilder::LinkDescription hand = arm;
    hand.name = "hand";
    hand.parentName = "arm";
    hand.jointAxis = Vector3::UnitY();
    hand.offsetTranslation = Vector3(0.25, 0, 0);
    hand.mimicJoint = "arm";
    hand.mimicMultiplier = -2.0;
    hand.mimicOffset = 0.1;
    b.addLink(hand);
    b.addLink("tip", "hand", JointType::Fixed, Vector3::UnitZ(), Vector3(0, 0, 0.2), 0.5, Vector3::Zero(),
              Vector3(0.001, 0.001, 0.001).asDiagonal());
    std::string error;
    const BodyPtr body = b.build(&error);
    ASSERT_TRUE(body) << error;

    ReportData d = tinyData();
    d.body = body;
    d.geometry = VisualGeometry();
    const std::string stl = scratch.path() + "/part.stl";
    std::ofstream(stl, std::ios::binary) << writeBinaryStl({0, 0, 0, 0.2f, 0, 0, 0, 0.2f, 0});
    VisualShape part;
    part.linkIndex = body->link("tip")->index;
    part.type = ShapeType::Mesh;
    part.meshUri = "part.stl";
    part.meshPath = stl; // as a reader of any format fills it, by the host's rule
    d.geometry.shapes.push_back(part);
    d.jointNames.clear();
    for (int j = 0; j < body->numJoints(); ++j) d.jointNames.push_back(body->joint(j)->jointName);
    const int n = 3, joints = body->numJoints();
    d.balanced.jointValueSeq.assign(static_cast<std::size_t>(n * joints), 0.0);
    for (int f = 0; f < n; ++f) {
        Affine3 root = Affine3::Identity();
        root.linear() = Eigen::AngleAxisd(M_PI - 0.1 * f, Vector3::UnitZ()).toRotationMatrix(); // facing −x
        root.translation() = Vector3(0.5 + 0.1 * f, -0.2, 0.3);
        d.balanced.rootPoseSeq[static_cast<std::size_t>(f)] = root;
        for (int j = 0; j < joints; ++j) d.balanced.jointValueSeq[static_cast<std::size_t>(f * joints + j)] = 0.3 * (f + 1) - 0.2 * j;
    }
    const std::string path = scratch.path() + "/made.html";
    ASSERT_TRUE(writeReport(d, path, &error)) << error;
    if (const char* keep = std::getenv("VLM_REPORT_OUTPUT_DIR")) writeReport(d, std::string(keep) + "/made.html", &error);
    for (int f = 0; f < n; ++f) {
        SCOPED_TRACE(f);
        const PageCheck page = openReport(BALANCER_CHROMIUM, path, "#t=" + std::to_string(d.times[static_cast<std::size_t>(f)]));
        ASSERT_TRUE(page.ran) << page.failure;
        EXPECT_EQ(page.value("errors"), "0") << page.value("error");
        EXPECT_EQ(page.value("meshes"), "1");
        // The host's pose of the frame.
        body->rootLink()->position = d.balanced.rootPoseSeq[static_cast<std::size_t>(f)].translation();
        body->rootLink()->attitude = d.balanced.rootPoseSeq[static_cast<std::size_t>(f)].linear();
        for (int j = 0; j < joints; ++j) body->joint(j)->jointValue = d.balanced.jointValueSeq[static_cast<std::size_t>(f * joints + j)];
        body->calcForwardKinematics();
        int seen = 0;
        for (const auto& [name, at] : linkOrigins(page)) {
            const Vector3 p(at[0], at[1], at[2]);
            const Link* link = body->link(name);
            ASSERT_TRUE(link) << name;
            // Positions written with 1e-5 m; the page computes in single precision.
            EXPECT_LT((p - link->position).norm(), 1e-4) << link->name;
            ++seen;
        }
        EXPECT_EQ(seen, body->numLinks());
    }
}

// The shared humanoid's MuJoCo model (five-joint legs, meshes under its meshdir): every visual
// mesh embedded and drawn, nothing left out, and every link posed where the host puts it.
TEST(ReportInBrowser, AMujocoModelIsDrawnWithItsMeshesWhereTheHostPutsItsLinks)
{
    if (!reportAvailable()) GTEST_SKIP() << "built without the report's script";
    const std::string h1 = kSharedModels + "/unitree_h1_mjcf/h1.xml";
    if (!fileExists(h1)) GTEST_SKIP() << h1 << " is absent";
    if (std::string(BALANCER_CHROMIUM).empty()) GTEST_SKIP() << "no chromium found when the build was configured";
    const ScratchDir scratch("report-mjcf");
    ASSERT_FALSE(scratch.path().empty());
    UrdfModel model;
    std::string error;
    ASSERT_TRUE(loadRobotModel(h1, model, &error)) << error;
    ReportData d = tinyData();
    d.body = model.body;
    ASSERT_TRUE(loadRobotVisualGeometry(h1, *d.body, d.geometry, {}, &error)) << error;
    std::set<std::string> uris;
    for (const VisualShape& shape : d.geometry.shapes) {
        if (shape.type == ShapeType::Mesh && !shape.fromCollision) uris.insert(shape.meshUri);
    }
    ASSERT_GT(uris.size(), 10u);
    Body& body = *d.body;
    const int joints = body.numJoints(), n = static_cast<int>(d.times.size());
    d.jointNames.clear();
    for (int j = 0; j < joints; ++j) d.jointNames.push_back(body.joint(j)->jointName);
    d.balanced.jointValueSeq.assign(static_cast<std::size_t>(n * joints), 0.0);
    for (int f = 0; f < n; ++f) {
        Affine3 root = Affine3::Identity();
        root.translation() = Vector3(0.05 * f, 0, 1.0);
        d.balanced.rootPoseSeq[static_cast<std::size_t>(f)] = root;
        for (int j = 0; j < joints; ++j) {
            const Link* joint = body.joint(j);
            const double mid = 0.5 * (std::max(joint->jointLowerLimit, -1.0) + std::min(joint->jointUpperLimit, 1.0));
            d.balanced.jointValueSeq[static_cast<std::size_t>(f * joints + j)] = mid + 0.1 * f;
        }
    }
    d.summary.robot = "h1";
    const std::string path = scratch.path() + "/h1.html";
    ASSERT_TRUE(writeReport(d, path, &error)) << error;
    const PageCheck page = openReport(BALANCER_CHROMIUM, path, "#t=0.02");
    ASSERT_TRUE(page.ran) << page.failure;
    EXPECT_TRUE(page.consoleLines.empty()) << page.consoleLines.front();
    EXPECT_EQ(page.value("errors"), "0") << page.value("error");
    EXPECT_EQ(page.value("meshes"), std::to_string(uris.size())) << "every visual mesh embedded";
    EXPECT_EQ(page.value("meshFailures"), "0");
    EXPECT_EQ(page.dom.find("<li>mesh left out"), std::string::npos) << "no warning of a mesh left out";
    EXPECT_GT(std::stod(page.value("robotPixels")), 0.01 * std::stod(page.value("canvas")));
    body.rootLink()->position = d.balanced.rootPoseSeq[2].translation();
    body.rootLink()->attitude = d.balanced.rootPoseSeq[2].linear();
    for (int j = 0; j < joints; ++j) body.joint(j)->jointValue = d.balanced.jointValueSeq[static_cast<std::size_t>(2 * joints + j)];
    body.calcForwardKinematics();
    int seen = 0;
    for (const auto& [name, at] : linkOrigins(page)) {
        const Link* link = body.link(name);
        ASSERT_TRUE(link) << name;
        // Positions written with 1e-5 m; the page computes in single precision.
        EXPECT_LT((Vector3(at[0], at[1], at[2]) - link->position).norm(), 1e-4) << name;
        ++seen;
    }
    EXPECT_EQ(seen, body.numLinks());
}

// A sphere of about 20 000 triangles (1 MB of binary STL), radius 0.1 m.
std::string fineSphereStl()
{
    std::vector<float> tri;
    const int rings = 100, segments = 100;
    const double pi = 3.14159265358979;
    auto corner = [&](int i, int j) {
        const double theta = pi * i / rings, phi = 2.0 * pi * j / segments;
        tri.push_back(static_cast<float>(0.1 * std::sin(theta) * std::cos(phi)));
        tri.push_back(static_cast<float>(0.1 * std::sin(theta) * std::sin(phi)));
        tri.push_back(static_cast<float>(0.1 + 0.1 * std::cos(theta)));
    };
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < segments; ++j) {
            corner(i, j), corner(i + 1, j), corner(i + 1, j + 1);
            corner(i, j), corner(i + 1, j + 1), corner(i, j + 1);
        }
    }
    return writeBinaryStl(tri);
}

// A model with three visual meshes, one missing and one over the mesh budget, and a box.
TEST(ReportInBrowser, MotionWithAMissingMeshSaysWhichMeshWasLeftOut)
{
    if (!reportAvailable()) GTEST_SKIP() << "built without the report's script";
    if (std::string(BALANCER_CHROMIUM).empty()) GTEST_SKIP() << "no chromium found when the build was configured";
    const ScratchDir scratch("report-missing-mesh");
    ASSERT_FALSE(scratch.path().empty());
    const std::string dir = scratch.path();
    // A tetrahedron, 0.3 m high.
    const std::vector<float> tetra = {0, 0, 0, 0.2f, 0, 0, 0, 0.2f, 0,   0, 0, 0, 0, 0.2f, 0, 0, 0, 0.3f,
                                      0, 0, 0, 0, 0, 0.3f, 0.2f, 0, 0,   0.2f, 0, 0, 0, 0, 0.3f, 0, 0.2f, 0};
    std::ofstream(dir + "/tetra.stl", std::ios::binary) << writeBinaryStl(tetra);
    std::ofstream(dir + "/ball.stl", std::ios::binary) << fineSphereStl();
    ReportData d = tinyData();
    ASSERT_TRUE(setRobotFromUrdf(d, std::string(R"(<robot name="meshy">
      <link name="base">)") + kInertial + R"(
        <visual><geometry><mesh filename="package://meshy/tetra.stl"/></geometry>
          <material name="red"><color rgba="0.9 0.1 0.1 1"/></material></visual>
        <visual><origin xyz="0.3 0 0.1"/><geometry><mesh filename="package://meshy/arm_missing.stl"/></geometry></visual>
        <visual><origin xyz="-0.3 0 0.1"/><geometry><box size="0.1 0.1 0.2"/></geometry></visual>
        <visual><origin xyz="0 0.4 0"/><geometry><mesh filename="package://meshy/ball.stl"/></geometry></visual>
      </link></robot>)"));
    d.meshResolver = [&](const std::string& uri, std::string& bytes, std::string* reason) {
        return fileMeshResolver({}, dir)(uri.substr(std::string("package://meshy/").size()), bytes, reason);
    };
    d.summary.robot = "meshy";
    d.meshBudgetBytes = 200000; // a fifth of the ball: it must be decimated
    std::string error;
    const std::string path = dir + "/meshy.html";
    ASSERT_TRUE(writeReport(d, path, &error)) << error;
    const PageCheck page = openReport(BALANCER_CHROMIUM, path);
    ASSERT_TRUE(page.ran) << page.failure;
    EXPECT_TRUE(page.consoleLines.empty()) << page.consoleLines.front();
    EXPECT_EQ(page.value("errors"), "0") << page.value("error");
    EXPECT_EQ(page.value("meshes"), "2");
    EXPECT_NE(page.dom.find("mesh left out: package://meshy/arm_missing.stl (not found"), std::string::npos);
    EXPECT_NE(page.dom.find("Meshes left out of this report (drawn as nothing): package://meshy/arm_missing.stl"),
              std::string::npos);
    const std::regex decimated("mesh decimated: package://meshy/ball\\.stl \\(20000 to ([0-9]+) triangles\\)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page.dom, m, decimated)) << "the report says the ball was decimated";
    EXPECT_LT(std::stoi(m[1].str()), 20000 / 5) << "to fit a fifth of its size";
    EXPECT_GT(std::stod(page.value("robotPixels")), 0.0) << "the tetrahedron, the ball and the box are drawn";
}

// Link and joint names with a quote, a backslash, a space, an angle bracket and "__proto__",
// which are legal in URDF, and a COLLADA mesh that the mesh rule takes (its importer reads it)
// but the browser's stricter XML parser refuses (an entity it does not know), beside one whose
// texture lies on the network: the page still starts, poses every link where its joint puts it,
// draws the robot, names the mesh it could not draw and asks the network for nothing.
TEST(ReportInBrowser, AnyLinkNameAndAMeshThePageCannotParseLeaveThePageDrawn)
{
    if (!reportAvailable()) GTEST_SKIP() << "built without the report's script";
    if (std::string(BALANCER_CHROMIUM).empty()) GTEST_SKIP() << "no chromium found when the build was configured";
    const ScratchDir scratch("report-names");
    ASSERT_FALSE(scratch.path().empty());
    const std::string dir = scratch.path();
    // A COLLADA triangle with `asset` in its <asset>, `libraries` before its geometry and
    // `bind` in its instance.
    auto triangle = [](const std::string& asset, const std::string& libraries, const std::string& bind) {
        return R"(<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset>)" + asset + R"(<unit meter="1"/></asset>)" + libraries + R"(
  <library_geometries><geometry id="g"><mesh>
    <source id="p"><float_array id="pa" count="9">0 0 0 0.3 0 0 0 0.3 0</float_array>
      <technique_common><accessor source="#pa" count="3" stride="3">
        <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
      </accessor></technique_common></source>
    <vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
    <triangles count="1" material="m"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
  </mesh></geometry></library_geometries>
  <library_visual_scenes><visual_scene id="s"><node id="n"><instance_geometry url="#g">)" + bind + R"(</instance_geometry>
  </node></visual_scene></library_visual_scenes><scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)";
    };
    std::ofstream(dir + "/broken.dae") << triangle("<contributor><author>A&nbsp;B</author></contributor>", "", "");
    // A COLLADA mesh with a texture on the network: drawn, and the page asks for nothing.
    std::ofstream(dir + "/textured.dae") << triangle(
        "", R"(
  <library_images><image id="img"><init_from>http://127.0.0.1:9/track.png</init_from></image></library_images>
  <library_effects><effect id="fx"><profile_COMMON>
    <newparam sid="surf"><surface type="2D"><init_from>img</init_from></surface></newparam>
    <newparam sid="samp"><sampler2D><source>surf</source></sampler2D></newparam>
    <technique sid="t"><lambert><diffuse><texture texture="samp" texcoord="uv"/></diffuse></lambert></technique>
  </profile_COMMON></effect></library_effects>
  <library_materials><material id="mat"><instance_effect url="#fx"/></material></library_materials>)",
        R"(<bind_material><technique_common><instance_material symbol="m" target="#mat"/></technique_common></bind_material>)");
    ReportData d = tinyData();
    std::string error;
    // Link name → where its origin is (every joint at 0, the root at the world's origin).
    const std::vector<std::pair<std::string, Vector3>> links = {
        {"base", Vector3(0, 0, 0)}, {"a\"quote", Vector3(0, 0, 0.5)}, {"back\\slash", Vector3(0.3, 0, 0.5)},
        {"with space", Vector3(0, 0.3, 0.2)}, {"__proto__", Vector3(0, -0.3, 0.2)}, {"<b>", Vector3(-0.3, 0, 0.2)}};
    auto attr = [](const std::string& s) {
        std::string out;
        for (char c : s) out += c == '"' ? std::string("&quot;") : c == '<' ? std::string("&lt;") : std::string(1, c);
        return out;
    };
    std::string urdf = "<robot name=\"names\">\n  <link name=\"base\">" + std::string(kInertial) + "<visual><geometry><box size=\"0.2 0.2 0.2\"/></geometry></visual>"
             "<visual><geometry><mesh filename=\"package://names/broken.dae\"/></geometry></visual>"
             "<visual><geometry><mesh filename=\"package://names/textured.dae\"/></geometry></visual></link>\n";
    d.jointNames.clear();
    for (std::size_t i = 1; i < links.size(); ++i) {
        const std::string joint = "joint " + links[i].first; // names with the same characters
        const std::string parent = i == 2 ? links[1].first : std::string("base");
        const Vector3 o = links[i].second - (i == 2 ? links[1].second : Vector3::Zero());
        urdf += "  <joint name=\"" + attr(joint) + "\" type=\"revolute\"><parent link=\"" + attr(parent) +
                  "\"/><child link=\"" + attr(links[i].first) + "\"/><origin xyz=\"" + std::to_string(o.x()) + " " +
                  std::to_string(o.y()) + " " + std::to_string(o.z()) +
                  "\"/><axis xyz=\"0 1 0\"/><limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/></joint>\n"
                  "  <link name=\"" + attr(links[i].first) + "\"><visual><geometry><box size=\"0.1 0.1 0.1\"/></geometry></visual></link>\n";
        d.jointNames.push_back(joint);
    }
    urdf += "</robot>\n";
    ASSERT_TRUE(setRobotFromUrdf(d, urdf, &error)) << error;
    d.balanced.jointValueSeq.assign(d.times.size() * d.jointNames.size(), 0.0);
    // The mesh rule takes the file: it lies in the model's folder and the host's reader reads it.
    d.meshResolver = [&](const std::string& uri, std::string& bytes, std::string* reason) {
        return fileMeshResolver({}, dir)(uri.substr(std::string("package://names/").size()), bytes, reason);
    };
    d.summary.robot = "names";
    const std::string path = dir + "/names.html";
    ASSERT_TRUE(writeReport(d, path, &error)) << error;
    const PageCheck page = openReport(BALANCER_CHROMIUM, path);
    ASSERT_TRUE(page.ran) << page.failure;
    EXPECT_EQ(page.value("meshes"), "2") << "both COLLADA files are embedded";
    EXPECT_EQ(page.value("resources"), "0") << "requests that left the page: " << page.value("resource");
    EXPECT_EQ(page.value("meshFailures"), "1");
    EXPECT_EQ(page.value("meshFailure").rfind("package%3A%2F%2Fnames%2Fbroken.dae the page cannot read this DAE file", 0), 0u)
        << page.value("meshFailure");
    EXPECT_NE(page.dom.find("mesh left out: package://names/broken.dae (the page cannot read this DAE file; drawn as nothing)"),
              std::string::npos);
    EXPECT_NE(page.dom.find("Meshes left out of this report (drawn as nothing): package://names/broken.dae"), std::string::npos);
    // The only thing said on the console is the COLLADA parser's own complaint.
    for (const std::string& line : page.consoleLines) EXPECT_NE(line.find("ColladaLoader"), std::string::npos) << line;
    const auto range = page.lines.equal_range("link");
    std::map<std::string, Vector3> drawn;
    for (auto it = range.first; it != range.second; ++it) {
        std::istringstream in(it->second);
        std::string word;
        Vector3 p;
        in >> word >> p.x() >> p.y() >> p.z();
        drawn[percentDecoded(word)] = p;
    }
    ASSERT_EQ(drawn.size(), links.size());
    for (const auto& [name, at] : links) {
        ASSERT_EQ(drawn.count(name), 1u) << name;
        // Positions written with 1e-5 m.
        EXPECT_NEAR((drawn[name] - at).norm(), 0.0, 1e-4) << name;
    }
    EXPECT_GT(std::stod(page.value("robotPixels")), 0.0) << "the boxes are drawn";
}

// Talos with its meshes: the file stays within 15 MB and the page draws them.
TEST(ReportInBrowser, TalosWithItsMeshesFitsInFifteenMegabytes)
{
    if (!reportAvailable()) GTEST_SKIP() << "built without the report's script";
    if (!fileExists(kTalosWithMeshes)) GTEST_SKIP() << kTalosWithMeshes << " is absent";
    const ScratchDir scratch("report-talos");
    ASSERT_FALSE(scratch.path().empty());
    ReportRun run;
    std::string error;
    ASSERT_TRUE(runBalancer(kTalosWithMeshes, std::string(TALOS_MOTIONS_DIR) + "/sway.yaml", run, &error)) << error;
    const ReportData d = reportDataOf(run, kTalosWithMeshes, "sway.yaml", {kSharedModels});
    const std::string path = scratch.path() + "/talos.html";
    ASSERT_TRUE(writeReport(d, path, &error)) << error;
    if (const char* keep = std::getenv("VLM_REPORT_OUTPUT_DIR")) {
        writeReport(d, std::string(keep) + "/talos-report.html", &error);
    }
    const std::size_t size = fileSize(path);
    EXPECT_LE(size, 15u * 1000u * 1000u);
    RecordProperty("talos_report_bytes", std::to_string(size));
    std::printf("Talos report: %zu bytes\n", size);
    std::set<std::string> uris;
    for (const VisualShape& shape : d.geometry.shapes) {
        if (shape.type == ShapeType::Mesh && !shape.fromCollision) uris.insert(shape.meshUri);
    }
    ASSERT_GT(uris.size(), 10u);
    if (std::string(BALANCER_CHROMIUM).empty()) GTEST_SKIP() << "no chromium found when the build was configured";
    const PageCheck page = openReport(BALANCER_CHROMIUM, path, "#t=2.0");
    ASSERT_TRUE(page.ran) << page.failure;
    EXPECT_TRUE(page.consoleLines.empty()) << page.consoleLines.front();
    EXPECT_EQ(page.value("errors"), "0") << page.value("error");
    EXPECT_EQ(page.value("resources"), "0");
    EXPECT_EQ(page.value("meshes"), std::to_string(uris.size())) << "every visual mesh embedded";
    EXPECT_GT(std::stod(page.value("robotPixels")), 0.01 * std::stod(page.value("canvas")));
}

}  // namespace
