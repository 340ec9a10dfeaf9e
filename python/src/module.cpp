// The compiled part of the Python package velmora: types and conversions only. Robots, motions
// and runs are the job library's (job/): a motion file, its text or numpy arrays become a job
// through the loaders every front door uses, a run is the run of job/RunPipeline.h through a
// balancer of this thread's, and its summary is the command's JSON. The package's __init__.py
// gives it its documented face (keyword defaults from the settings tables, the result's CSV and
// data frame).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>
#include <Eigen/Geometry>
#include "balancer/BalancerSettings.h"
#include "balancer/WaistBalancer.h"
#include "host/EigenUtil.h"
#include "host/FileText.h"
#include "host/GenerationSettings.h"
#include "host/SettingSpec.h"
#include "job/BatchProgress.h"
#include "host/poseseq/LimbSolver.h"
#include "job/ClipBatch.h"
#include "job/DatasetTable.h"
#include "job/MotionJob.h"
#include "job/OutputFiles.h"
#include "job/PhysicsRun.h"
#include "job/ReportRun.h"
#include "job/RunPipeline.h"
#include "job/ZmpReport.h"

namespace py = pybind11;
using namespace vlm;
using namespace vlm::apps;

namespace {

static_assert(sizeof(Affine3) == 16 * sizeof(double), "a link pose is a column-major 4×4 matrix");
static_assert(sizeof(Vector3) == 3 * sizeof(double), "a 3-vector has no padding");

[[noreturn]] void raise(PyObject* type, const std::string& message)
{
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// A failure to read a file as OSError (FileNotFoundError when it does not exist).
[[noreturn]] void raiseFile(const std::string& message)
{
    const bool missing = message.size() >= 12 && message.compare(message.size() - 12, 12, "no such file") == 0;
    raise(missing ? PyExc_FileNotFoundError : PyExc_OSError, message);
}

// A file's text, or OSError.
std::string fileText(const std::string& path)
{
    std::string text, error;
    bool ok = false;
    {
        py::gil_scoped_release unlocked;
        ok = readFileText(path, text, &error);
    }
    if (!ok) raiseFile(error);
    return text;
}

// ---- Settings ----------------------------------------------------------------------------

const char* kindName(SettingKind k)
{
    switch (k) {
    case SettingKind::Number: return "number";
    case SettingKind::Count: return "count";
    case SettingKind::Switch: return "switch";
    case SettingKind::Choice: return "choice";
    }
    return "number";
}

py::dict specDict(const SettingSpec& s, const char* group)
{
    py::dict d;
    d["key"] = s.key;
    d["group"] = group;
    d["kind"] = kindName(s.kind);
    d["min"] = s.min;
    d["max"] = s.max;
    d["decimals"] = s.decimals;
    d["step"] = s.step;
    d["unit"] = s.unit;
    d["help"] = s.help;
    d["range_text"] = settingRangeText(s);
    d["default_text"] = settingDefaultText(s);
    py::list choices;
    for (const char* c : s.choices) choices.append(c);
    d["choices"] = choices;
    if (s.kind == SettingKind::Choice) {
        d["default"] = py::str(s.choices[static_cast<std::size_t>(s.defaultValue)]);
    } else if (s.kind == SettingKind::Switch) {
        d["default"] = py::bool_(s.defaultValue != 0.0);
    } else if (s.kind == SettingKind::Count) {
        d["default"] = py::int_(static_cast<long>(s.defaultValue));
    } else {
        d["default"] = py::float_(s.defaultValue);
    }
    return d;
}

// The legs' settings, as both programs' options have them: how the waist is oriented, and the
// sole tilt that warns.
const std::vector<const SettingSpec*>& legSettings()
{
    static const std::vector<const SettingSpec*> rules = {&waistOrientationSetting(), &soleTiltToleranceSetting()};
    return rules;
}

// Every setting a run takes, the balancer's, the generation's, the verdict's thresholds, then the
// legs', in --help order.
py::list settingsTable()
{
    py::list out;
    for (const BalancerSetting& b : balancerSettings()) out.append(specDict(b.rule, "balancer"));
    for (const GenerationSetting& g : generationSettings()) out.append(specDict(g.rule, "generation"));
    for (const VerdictThreshold& t : verdictThresholds()) out.append(specDict(t.rule, "verdict"));
    for (const SettingSpec* rule : legSettings()) out.append(specDict(*rule, "legs"));
    return out;
}

// The value of option `rule` from a Python object, checked as the command checks its text:
// a choice by name (or index), a switch from a bool, a number or a count from a number.
double settingValue(const SettingSpec& rule, const py::handle& value)
{
    const std::string flag = std::string("--") + rule.key;
    double v = 0.0;
    if (rule.kind == SettingKind::Choice && py::isinstance<py::str>(value)) {
        const std::string text = value.cast<std::string>();
        for (std::size_t i = 0; i < rule.choices.size(); ++i) {
            if (text == rule.choices[i]) return static_cast<double>(i);
        }
        std::string list;
        for (const char* c : rule.choices) list += (list.empty() ? "" : ", ") + std::string(c);
        raise(PyExc_ValueError, flag + ": \"" + text + "\" is not one of " + list);
    }
    if (py::isinstance<py::bool_>(value)) {
        v = value.cast<bool>() ? 1.0 : 0.0;
    } else if (py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value) ||
               py::hasattr(value, "__float__")) {
        try {
            v = py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
        } catch (const py::error_already_set&) {
            raise(PyExc_ValueError, flag + ": \"" + py::str(value).cast<std::string>() + "\" is not a number");
        }
    } else {
        raise(PyExc_ValueError, flag + ": \"" + py::str(value).cast<std::string>() + "\" is not a number");
    }
    std::string error;
    if (!checkSetting(rule, v, &error)) raise(PyExc_ValueError, flag + " " + error);
    return v;
}

// The settings of a run from {option key: value}; keys not given keep their defaults.
void readSettings(const py::dict& given, BalancerSettings& s, GenerationSettings& g,
                  VerdictThresholds* thresholds = nullptr)
{
    VerdictThresholds ignored;
    for (const VerdictThreshold& t : verdictThresholds()) {
        if (given.contains(t.rule.key)) t.set(thresholds ? *thresholds : ignored, settingValue(t.rule, given[t.rule.key]));
    }
    for (const BalancerSetting& b : balancerSettings()) {
        if (given.contains(b.rule.key)) b.set(s, settingValue(b.rule, given[b.rule.key]));
    }
    for (const GenerationSetting& r : generationSettings()) {
        if (given.contains(r.rule.key)) r.set(g, settingValue(r.rule, given[r.rule.key]));
    }
    if (given.contains("se3")) g.se3 = py::bool_(given["se3"]).cast<bool>();
    if (given.contains("time-range") && !given["time-range"].is_none()) {
        const py::object range = given["time-range"];
        double lo = 0.0, hi = 0.0;
        try {
            const py::sequence seq = range.cast<py::sequence>();
            if (py::len(seq) != 2) throw py::cast_error();
            lo = seq[0].cast<double>();
            hi = seq[1].cast<double>();
        } catch (const py::error_already_set&) {
            raise(PyExc_ValueError, "--time-range: \"" + py::str(range).cast<std::string>() +
                                        "\" is not BEGIN:END");
        } catch (const py::cast_error&) {
            raise(PyExc_ValueError, "--time-range: \"" + py::str(range).cast<std::string>() +
                                        "\" is not BEGIN:END");
        }
        std::string error;
        if (!checkTimeRange(lo, hi, &error)) raise(PyExc_ValueError, error);
        g.timeBarRangeOnly = true;
        g.timeBarMin = lo;
        g.timeBarMax = hi;
    }
}

// The legs' settings of a run from {option key: value}: the waist's orientation into the
// motion's reading (both providers), the sole tilt tolerance [deg] into the request.
void readLegSettings(const py::dict& given, MotionReadOptions& read, RunRequest& request)
{
    const SettingSpec& waist = waistOrientationSetting();
    if (given.contains(waist.key)) {
        const auto w = static_cast<WaistOrientation>(static_cast<int>(settingValue(waist, given[waist.key])));
        read.provider.waistOrientation = w;
        read.keyPoses.waistOrientation = w;
    }
    const SettingSpec& tilt = soleTiltToleranceSetting();
    if (given.contains(tilt.key)) request.soleTiltToleranceDeg = settingValue(tilt, given[tilt.key]);
}

// ---- Robot -------------------------------------------------------------------------------

// The robot as read once (job/ClipRobot.h); its model's body answers the questions asked with
// the interpreter's lock held (CM, kinematics), and every motion has a body of its own.
struct Robot {
    ClipRobotPtr source;
    Body& body() const { return *source->model.body; }
};

// Poses the robot's body: joint values q, root pose as None (at the origin), (x, y, z, qx, qy,
// qz, qw) or a 4×4 homogeneous matrix, world [m].
void poseRobot(const Robot& r, const py::array_t<double, py::array::c_style | py::array::forcecast>& q,
               const py::object& rootPose)
{
    Body& b = r.body();
    if (q.ndim() != 1 || q.shape(0) != b.numJoints()) {
        raise(PyExc_ValueError, "q must hold " + std::to_string(b.numJoints()) + " joint values");
    }
    for (int j = 0; j < b.numJoints(); ++j) b.joint(j)->jointValue = q.at(j);
    Vector3 p = Vector3::Zero();
    Matrix3 R = Matrix3::Identity();
    if (!rootPose.is_none()) {
        const auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(rootPose);
        if (a && a.ndim() == 1 && a.shape(0) == 7) {
            p = Vector3(a.at(0), a.at(1), a.at(2));
            const Eigen::Quaterniond quat(a.at(6), a.at(3), a.at(4), a.at(5));
            if (!(quat.norm() > 1e-9)) raise(PyExc_ValueError, "root_pose has a zero quaternion");
            R = quat.normalized().toRotationMatrix();
        } else if (a && a.ndim() == 2 && a.shape(0) == 4 && a.shape(1) == 4) {
            for (int i = 0; i < 3; ++i) {
                p[i] = a.at(i, 3);
                for (int k = 0; k < 3; ++k) R(i, k) = a.at(i, k);
            }
        } else {
            raise(PyExc_ValueError,
                  "root_pose must be None, (x, y, z, qx, qy, qz, qw) or a 4x4 matrix");
        }
    }
    b.rootLink()->position = p;
    b.rootLink()->attitude = R;
    b.calcForwardKinematics();
}

// ---- Motion ------------------------------------------------------------------------------

// A motion ready to balance: the job (a body of its own, the motion, its provider), used by one
// run at a time.
struct MotionSource {
    MotionJob job;
    const char* kind = "key-pose"; // "key-pose", "dense" or "arrays"
    std::mutex mutex;              // held while a run, a CSV or a report uses the job
};

struct Motion {
    std::shared_ptr<MotionSource> source;
    Robot robot;
};

// `o` as a numpy array of numbers (floats or integers; a list becomes one as numpy makes it):
// an array of strings, booleans, complex numbers or objects is refused with one line, never
// cast into numbers.
py::array numericArray(const py::object& o, const std::string& name)
{
    const py::array a = py::module_::import("numpy").attr("asarray")(o);
    const char kind = a.dtype().kind();
    if (kind == 'f' || kind == 'i' || kind == 'u') return a;
    const char* what = kind == 'b'                 ? "booleans"
                       : kind == 'U' || kind == 'S' ? "text"
                       : kind == 'c'                ? "complex numbers"
                       : kind == 'O'                ? "Python objects"
                       : kind == 'M' || kind == 'm' ? "dates or durations"
                                                    : "records";
    raise(PyExc_ValueError, name + " must hold numbers (floats or integers), not " + what + " (dtype " +
                                py::str(a.dtype()).cast<std::string>() + ")");
}

// A contact flag array: booleans, or numbers that are each 0 or 1.
std::vector<char> contactFlags(const py::object& o, const std::string& name)
{
    const py::array given = py::module_::import("numpy").attr("asarray")(o);
    if (given.ndim() != 1) raise(PyExc_ValueError, name + " must be a 1-d array: one flag per sample");
    const bool flags = given.dtype().kind() == 'b';
    const auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(
        flags ? py::object(given) : py::object(numericArray(given, name)));
    std::vector<char> out(static_cast<std::size_t>(a.shape(0)));
    for (py::ssize_t i = 0; i < a.shape(0); ++i) {
        const double v = a.at(i);
        if (v != 0.0 && v != 1.0) {
            raise(PyExc_ValueError, name + " sample " + std::to_string(i) + " is " + py::str(py::float_(v)).cast<std::string>() +
                                        ": a contact flag is 0 or 1 (False or True)");
        }
        out[static_cast<std::size_t>(i)] = v != 0.0 ? 1 : 0;
    }
    return out;
}

Eigen::MatrixXd matrixFrom(const py::object& o, const char* name, Eigen::Index cols)
{
    const auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(numericArray(o, name));
    if (!a || a.ndim() != 2 || (cols > 0 && a.shape(1) != cols)) {
        raise(PyExc_ValueError, std::string(name) + " must be a 2-d array" +
                                    (cols > 0 ? " with " + std::to_string(cols) + " columns" : std::string()));
    }
    Eigen::MatrixXd m(a.shape(0), a.shape(1));
    for (Eigen::Index i = 0; i < m.rows(); ++i) {
        for (Eigen::Index j = 0; j < m.cols(); ++j) m(i, j) = a.at(i, j);
    }
    return m;
}

// A motion from a loader of the job library, run without the interpreter's lock.
template <typename Load>
Motion loadMotion(const Robot& robot, const char* kind, Load load)
{
    Motion out{std::make_shared<MotionSource>(), robot};
    std::string error;
    bool ok = false;
    {
        py::gil_scoped_release unlocked;
        ok = load(out.source->job, &error);
    }
    if (!ok) raise(PyExc_RuntimeError, error);
    out.source->kind = out.source->job.kind == MotionFileKind::Dense && std::string(kind) != "arrays" ? "dense" : kind;
    return out;
}

// Arrays become a dense motion, balanced as the same motion from a file is (contacts inferred
// where not given, the recording filtered, feet pinned).
Motion motionFromArrays(const Robot& robot, double fps, const py::object& rootPos,
                        const py::object& rootQuat, const py::object& jointPos,
                        const py::object& contacts, const py::object& zmpDesired)
{
    DenseArrays m;
    m.sampleRate = fps;
    m.rootPosition = matrixFrom(rootPos, "root_pos", 3);
    m.rootQuaternion = matrixFrom(rootQuat, "root_quat_xyzw", 4);
    m.jointValues = matrixFrom(jointPos, "joint_pos", 0);
    if (!zmpDesired.is_none()) m.zmp = matrixFrom(zmpDesired, "zmp_desired", 0);
    if (!contacts.is_none()) {
        if (!py::isinstance<py::dict>(contacts)) {
            raise(PyExc_ValueError, "contacts must be a dict {link name: array of bool per sample}");
        }
        for (const auto& item : contacts.cast<py::dict>()) {
            const std::string name = py::str(item.first).cast<std::string>();
            const Link* link = robot.body().link(name);
            if (!link) raise(PyExc_ValueError, "contacts: unknown link \"" + name + "\"");
            // Their number is checked with the other arrays' (denseMotionFromArrays).
            m.contactLinks.push_back(link->index);
            m.contacts.push_back(contactFlags(py::reinterpret_borrow<py::object>(item.second), "contacts[\"" + name + "\"]"));
        }
    }
    // The shapes and values are checked with the arrays' own names, as ValueError.
    DenseMotion checked;
    std::string error;
    if (!denseMotionFromArrays(m, robot.body(), checked, &error)) raise(PyExc_ValueError, error);
    // What the dense path refuses of them (no contact, a flight phase) is a bad argument too.
    const ClipRobotPtr source = robot.source;
    try {
        return loadMotion(robot, "arrays", [&](MotionJob& job, std::string* e) {
            return loadClipArrays(source, m, job, e);
        });
    } catch (const py::error_already_set& e) {
        if (!e.matches(PyExc_RuntimeError)) throw;
        raise(PyExc_ValueError, py::str(e.value()).cast<std::string>());
    }
}

// ---- Result ------------------------------------------------------------------------------

struct Result {
    std::shared_ptr<RunResult> run;
    std::shared_ptr<MotionSource> source; // the motion's job, for the CSV and the report
    std::vector<std::string> jointNames, linkNames;
    std::vector<int> contactLinks;          // link indices of the contact columns
    std::vector<unsigned char> contacts;    // written frames × contact links, 1 on the floor
    const FrameWindows& windows() const { return run->summary.windows; }
    const BodyMotion& motion() const { return *run->balanced; }
};

// A read-only array over memory `self` owns.
py::array view(const py::object& self, const void* data, std::vector<py::ssize_t> shape,
               std::vector<py::ssize_t> strides, const py::dtype& dtype = py::dtype::of<double>())
{
    py::array a(dtype, std::move(shape), std::move(strides), data, self);
    a.attr("setflags")(py::arg("write") = false);
    return a;
}

py::array vectorsView(const py::object& self, const std::vector<Vector3>& v)
{
    static const Vector3 none = Vector3::Zero();
    return view(self, v.empty() ? none.data() : v.front().data(),
                {static_cast<py::ssize_t>(v.size()), 3}, {sizeof(Vector3), sizeof(double)});
}

py::object parseJson(const std::string& text)
{
    return py::module_::import("json").attr("loads")(text);
}

py::list names(const std::vector<std::string>& v)
{
    py::list out;
    for (const std::string& s : v) out.append(s);
    return out;
}

// What a result shows beyond the run: the names, and the contacts of every written frame.
void describe(Result& r)
{
    MotionJob& job = r.source->job;
    const Body& body = *job.body();
    for (int j = 0; j < body.numJoints(); ++j) r.jointNames.push_back(body.joint(j)->jointName);
    for (int l = 0; l < body.numLinks(); ++l) r.linkNames.push_back(body.link(l)->name);
    const FrameWindows& w = r.windows();
    const int nH = job.numContactLinks();
    for (int h = 0; h < nH; ++h) r.contactLinks.push_back(job.contactLink(h));
    r.contacts.assign(static_cast<std::size_t>(w.numFrames()) * static_cast<std::size_t>(nH), 0);
    for (int f = w.beginFrame; f <= w.endFrame; ++f) {
        const double t = w.seekTime(f);
        for (int h = 0; h < nH; ++h) {
            r.contacts[static_cast<std::size_t>(f - w.beginFrame) * static_cast<std::size_t>(nH) +
                       static_cast<std::size_t>(h)] = job.isContact(h, t) ? 1 : 0;
        }
    }
}

// Writes `data` to `path` as the command commits its files: a temporary file beside it renamed
// into place; "PATH: cannot write the file: REASON" in *error.
bool writeFileAtomically(const std::string& path, const std::string& data, std::string* error)
{
    OutputFiles files;
    const int slot = files.add(path, {}, error);
    if (slot < 0) return false;
    if (std::fwrite(data.data(), 1, data.size(), files.file(slot)) != data.size()) {
        return files.commit(error); // the stream's error, said by the commit
    }
    return files.commit(error);
}

// A batch clip's request: the settings and thresholds of {option key: value}, the physics
// check with the engine's friction, and --check.
RunRequest clipRequest(const py::dict& given, const py::object& physics, bool check, MotionReadOptions& read)
{
    RunRequest request;
    readSettings(given, request.settings, request.generation, &request.thresholds);
    readLegSettings(given, read, request);
    // False or None: no check; True: the default engine; a name: that engine.
    request.physics = !physics.is_none() && !(py::isinstance<py::bool_>(physics) && !physics.cast<bool>());
    if (request.physics && py::isinstance<py::str>(physics)) {
        std::string why;
        if (!parsePhysicsEngine(physics.cast<std::string>(), request.physicsEngine, &why)) {
            raise(PyExc_ValueError, "physics_engine: " + why);
        }
    }
    request.friction = defaultFriction();
    request.checkOnly = check;
    request.frameRateOfMotion = !given.contains("frame-rate"); // a dense motion at its own rate
    return request;
}

ClipState clipStateOf(const std::string& name)
{
    if (name == "balanced" || name == "ok") return ClipState::Balanced;
    if (name == "up to date") return ClipState::UpToDate;
    return ClipState::Failed;
}

// A batch's rows from its clips as Python keeps them (see dataset_end_text).
std::vector<DatasetRow> datasetRows(const py::list& clips)
{
    std::vector<DatasetRow> rows;
    rows.reserve(py::len(clips));
    for (const py::handle& item : clips) {
        const py::dict c = py::reinterpret_borrow<py::dict>(item);
        auto text = [&](const char* key) {
            return c.contains(key) && !c[key].is_none() ? py::str(c[key]).cast<std::string>() : std::string();
        };
        DatasetRow r;
        const ClipState state = clipStateOf(text("state"));
        if (state == ClipState::Failed || !datasetRowFromJson(text("summary_json"), r)) {
            r = failedDatasetRow(text("clip"), text("name"), text("error").empty() ? "no summary" : text("error"));
        } else {
            r.state = state;
        }
        r.clip = text("clip");
        r.name = text("name");
        r.report = c.contains("report") && py::bool_(c["report"]);
        rows.push_back(std::move(r));
    }
    return rows;
}

// Where a batch writes a clip's results, as Python sees them.
py::dict clipPathsDict(const ClipPaths& p)
{
    py::dict d;
    d["name"] = p.name;
    d["csv"] = p.csv;
    d["json"] = p.json;
    d["report"] = p.report;
    return d;
}

}  // namespace

PYBIND11_MODULE(_velmora, m)
{
    m.doc() = "Compiled core of velmora: robots, motions and balance runs (use the package velmora).";

    m.def("settings_table", &settingsTable,
          "Every setting of a run as a dict (key, group, kind, min, max, decimals, step, default, "
          "unit, help, choices, range_text, default_text): the balancer's panel values, then the "
          "generation's frame rate and margins.");
    m.def("check_settings", [](const py::dict& given) {
              BalancerSettings s;
              GenerationSettings g;
              readSettings(given, s, g);
              MotionReadOptions read;
              RunRequest request;
              readLegSettings(given, read, request); // checked too
              return parseJson(formatSettingsJson(s, g));
          },
          py::arg("settings"),
          "Checks {option key: value} as the command checks its flags; the complete settings "
          "as a dict, or ValueError with the command's message.");

    py::class_<Robot>(m, "Robot", "A robot model loaded from a URDF file.")
        .def_static("from_urdf", [](const std::string& path) {
                        const std::string text = fileText(path);
                        std::string error;
                        Robot r{loadClipRobotFromString(text, path, &error)};
                        if (!r.source) raise(PyExc_RuntimeError, error);
                        return r;
                    },
                    py::arg("path"), "Loads a URDF file (OSError when it cannot be read, "
                                     "RuntimeError when it is not a model we can use).")
        .def_static("from_urdf_string", [](const std::string& text, const std::string& source) {
                        std::string error;
                        Robot r{loadClipRobotFromString(text, source, &error)};
                        if (!r.source) raise(PyExc_RuntimeError, error);
                        return r;
                    },
                    py::arg("text"), py::arg("source_name") = "robot.urdf",
                    "A robot from the text of a URDF document; source_name stands for the file in messages.")
        .def_property_readonly("path", [](const Robot& r) { return r.source->path; })
        .def_property_readonly("urdf", [](const Robot& r) { return r.source->urdf; },
                               "The URDF text the robot was loaded from.")
        .def_property_readonly("name", [](const Robot& r) { return r.body().name(); })
        .def_property_readonly("num_joints", [](const Robot& r) { return r.body().numJoints(); })
        .def_property_readonly("num_links", [](const Robot& r) { return r.body().numLinks(); })
        .def_property_readonly("mass", [](const Robot& r) { return r.body().totalMass(); },
                               "Total mass [kg].")
        .def_property_readonly("joint_names", [](const Robot& r) {
                                   std::vector<std::string> v;
                                   for (int j = 0; j < r.body().numJoints(); ++j) v.push_back(r.body().joint(j)->jointName);
                                   return v;
                               },
                               "Names of the movable joints, in the order of every joint array.")
        .def_property_readonly("joint_types", [](const Robot& r) {
                                   std::vector<std::string> v;
                                   for (int j = 0; j < r.body().numJoints(); ++j) {
                                       v.push_back(r.body().joint(j)->jointType == JointType::Prismatic ? "prismatic" : "revolute");
                                   }
                                   return v;
                               })
        .def_property_readonly("joint_limits", [](const Robot& r) {
                                   const int n = r.body().numJoints();
                                   py::array_t<double> a({n, 2});
                                   auto v = a.mutable_unchecked<2>();
                                   for (int j = 0; j < n; ++j) {
                                       v(j, 0) = r.body().joint(j)->jointLowerLimit;
                                       v(j, 1) = r.body().joint(j)->jointUpperLimit;
                                   }
                                   return a;
                               },
                               "(joints, 2) array of lower and upper limits [rad or m]; +-1e300 for none.")
        .def_property_readonly("link_names", [](const Robot& r) {
                                   std::vector<std::string> v;
                                   for (int l = 0; l < r.body().numLinks(); ++l) v.push_back(r.body().link(l)->name);
                                   return v;
                               },
                               "Names of the links, root first (depth first), the order of link arrays.")
        .def("com", [](const Robot& r, const py::array_t<double, py::array::c_style | py::array::forcecast>& q,
                       const py::object& rootPose) {
                 poseRobot(r, q, rootPose);
                 const Vector3 c = r.body().calcCM();
                 py::array_t<double> a(3);
                 for (int i = 0; i < 3; ++i) a.mutable_at(i) = c[i];
                 return a;
             },
             py::arg("q"), py::arg("root_pose") = py::none(),
             "Whole-body centre of mass, world [m], for joint values q and the root link's pose "
             "(None: at the origin; (x, y, z, qx, qy, qz, qw); or a 4x4 matrix).")
        .def("forward_kinematics", [](const Robot& r,
                                      const py::array_t<double, py::array::c_style | py::array::forcecast>& q,
                                      const py::object& rootPose) {
                 poseRobot(r, q, rootPose);
                 const int n = r.body().numLinks();
                 py::array_t<double> a({n, 4, 4});
                 auto v = a.mutable_unchecked<3>();
                 for (int l = 0; l < n; ++l) {
                     const Link* link = r.body().link(l);
                     for (int i = 0; i < 4; ++i) {
                         for (int k = 0; k < 4; ++k) {
                             v(l, i, k) = i == 3 ? (k == 3 ? 1.0 : 0.0)
                                                 : (k == 3 ? link->position[i] : link->attitude(i, k));
                         }
                     }
                 }
                 return a;
             },
             py::arg("q"), py::arg("root_pose") = py::none(),
             "Every link's pose as a (links, 4, 4) array of homogeneous matrices, link to world [m].");

    py::class_<Motion>(m, "Motion", "A motion of one robot, ready to balance.")
        .def_static("load", [](const Robot& robot, const std::string& path) {
                        const std::string text = fileText(path);
                        const ClipRobotPtr source = robot.source;
                        return loadMotion(robot, "key-pose", [&](MotionJob& job, std::string* error) {
                            return loadClipText(source, text, path, motionFileKind(path, text), job, error);
                        });
                    },
                    py::arg("robot"), py::arg("path"),
                    "Loads a motion file for robot, by its kind: key poses (.yaml, "
                    "docs/motion-format.md) or a dense trajectory (.csv, docs/motion-dense.md).")
        .def_static("from_key_pose_text", [](const Robot& robot, const std::string& text,
                                             const std::string& name) {
                        const ClipRobotPtr source = robot.source;
                        return loadMotion(robot, "key-pose", [&](MotionJob& job, std::string* error) {
                            return loadClipText(source, text, name, MotionFileKind::KeyPoses, job, error);
                        });
                    },
                    py::arg("robot"), py::arg("text"), py::arg("source_name") = "motion.yaml",
                    "A key-pose motion from its YAML text; source_name stands for the file in messages.")
        .def_static("from_arrays", &motionFromArrays, py::arg("robot"), py::arg("fps"),
                    py::arg("root_pos"), py::arg("root_quat_xyzw"), py::arg("joint_pos"),
                    py::arg("contacts") = py::none(), py::arg("zmp_desired") = py::none(),
                    "A motion sampled at fps [samples/s]: root_pos (N, 3) world [m], root_quat_xyzw "
                    "(N, 4) link to world, joint_pos (N, joints) in Robot.joint_names order; contacts "
                    "{link name: (N,) bool}, zmp_desired (N, 2 or 3; z is left out, the ZMP lies on the "
                    "floor) world [m]. The arrays are a dense motion, balanced as the same motion from a "
                    "file: filtered, contacts inferred where not given, feet pinned while in contact, the "
                    "desired ZMP the given one or the support schedule's (docs/motion-dense.md).")
        .def_property_readonly("path", [](const Motion& mo) { return mo.source->job.motionPath; })
        .def_property_readonly("robot", [](const Motion& mo) { return mo.robot; })
        .def_property_readonly("kind", [](const Motion& mo) { return std::string(mo.source->kind); },
                               "\"key-pose\", \"dense\" or \"arrays\".")
        .def_property_readonly("begin_time", [](const Motion& mo) { return mo.source->job.provider->beginTime(); },
                               "[s]")
        .def_property_readonly("end_time", [](const Motion& mo) { return mo.source->job.provider->endTime(); },
                               "[s]");

    py::class_<Result>(m, "Result", "The outcome of one balance run; every array has one row per written frame.")
        .def_property_readonly("summary", [](const Result& r) { return parseJson(formatSummaryJson(r.run->summary)); },
                               "The command's summary as a dict (lengths [m], times [s]), parsed from "
                               "summary_json().")
        .def("summary_json", [](const Result& r) { return formatSummaryJson(r.run->summary); },
             "The summary as JSON text, as velmora-balance --json writes it.")
        .def("summary_text", [](const Result& r) { return formatSummaryText(r.run->summary); },
             "The summary as velmora-balance prints it.")
        .def_property_readonly("frame_rate", [](const Result& r) { return r.windows().frameRate; })
        .def_property_readonly("first_frame", [](const Result& r) { return r.windows().beginFrame; })
        .def_property_readonly("num_frames", [](const Result& r) { return r.windows().numFrames(); })
        .def_property_readonly("joint_names", [](const Result& r) { return names(r.jointNames); })
        .def_property_readonly("link_names", [](const Result& r) { return names(r.linkNames); })
        .def_property_readonly("contact_links", [](const Result& r) {
                                   py::list out;
                                   for (int l : r.contactLinks) out.append(r.linkNames[static_cast<std::size_t>(l)]);
                                   return out;
                               },
                               "Names of the columns of contacts.")
        .def_property_readonly("time", [](const Result& r) {
                                   const FrameWindows& w = r.windows();
                                   py::array_t<double> a(w.numFrames());
                                   const double dt = 1.0 / r.motion().frameRate();
                                   for (int f = w.beginFrame; f <= w.endFrame; ++f) a.mutable_at(f - w.beginFrame) = f * dt;
                                   return a;
                               },
                               "(N,) time of each frame [s].")
        .def_property_readonly("joint_pos", [](const py::object& self) {
                                   const Result& r = self.cast<const Result&>();
                                   const int nJ = r.motion().numJoints();
                                   return view(self, &r.motion().jointValueSeq().at(r.windows().beginFrame, 0),
                                               {r.windows().numFrames(), nJ},
                                               {static_cast<py::ssize_t>(nJ * sizeof(double)), sizeof(double)});
                               },
                               "(N, joints) joint values [rad or m], a view of the balanced motion.")
        .def_property_readonly("root_pos", [](const py::object& self) {
                                   const Result& r = self.cast<const Result&>();
                                   const int nL = r.motion().numLinks();
                                   const Affine3& T = r.motion().linkPositionSeq().at(r.windows().beginFrame, 0);
                                   return view(self, T.matrix().data() + 12, {r.windows().numFrames(), 3},
                                               {static_cast<py::ssize_t>(nL * sizeof(Affine3)), sizeof(double)});
                               },
                               "(N, 3) root link position, world [m] (a view).")
        .def_property_readonly("root_rot", [](const py::object& self) {
                                   const Result& r = self.cast<const Result&>();
                                   const int nL = r.motion().numLinks();
                                   const Affine3& T = r.motion().linkPositionSeq().at(r.windows().beginFrame, 0);
                                   return view(self, T.matrix().data(), {r.windows().numFrames(), 3, 3},
                                               {static_cast<py::ssize_t>(nL * sizeof(Affine3)), sizeof(double),
                                                4 * sizeof(double)});
                               },
                               "(N, 3, 3) root link attitude, link to world (a view).")
        .def_property_readonly("root_quat_xyzw", [](const Result& r) {
                                   const int n = r.windows().numFrames();
                                   py::array_t<double> a({n, 4});
                                   auto v = a.mutable_unchecked<2>();
                                   for (int i = 0; i < n; ++i) {
                                       const Eigen::Quaterniond q(r.motion().linkPositionSeq().at(r.windows().beginFrame + i, 0).linear());
                                       v(i, 0) = q.x(); v(i, 1) = q.y(); v(i, 2) = q.z(); v(i, 3) = q.w();
                                   }
                                   return a;
                               },
                               "(N, 4) root link attitude as a quaternion x, y, z, w (link to world).")
        .def_property_readonly("root_rpy", [](const Result& r) {
                                   const int n = r.windows().numFrames();
                                   py::array_t<double> a({n, 3});
                                   auto v = a.mutable_unchecked<2>();
                                   for (int i = 0; i < n; ++i) {
                                       const Vector3 rpy = rpyFromRot(r.motion().linkPositionSeq().at(r.windows().beginFrame + i, 0).linear());
                                       for (int k = 0; k < 3; ++k) v(i, k) = rpy[k];
                                   }
                                   return a;
                               },
                               "(N, 3) root link attitude as roll, pitch, yaw about the fixed world axes [rad], "
                               "as the CSV writes it.")
        .def_property_readonly("link_transforms", [](const py::object& self) -> py::object {
                                   const Result& r = self.cast<const Result&>();
                                   const int nL = r.motion().numLinks();
                                   if (nL < 2) return py::none();
                                   const Affine3& T = r.motion().linkPositionSeq().at(r.windows().beginFrame, 0);
                                   return view(self, T.matrix().data(), {r.windows().numFrames(), nL, 4, 4},
                                               {static_cast<py::ssize_t>(nL * sizeof(Affine3)),
                                                sizeof(Affine3), sizeof(double), 4 * sizeof(double)});
                               },
                               "(N, links, 4, 4) every link's pose, link to world (a view); None unless se3.")
        .def_property_readonly("zmp_desired", [](const py::object& self) {
                                   return vectorsView(self, self.cast<const Result&>().run->desired);
                               },
                               "(N, 3) desired ZMP, world [m].")
        .def_property_readonly("zmp_balanced", [](const py::object& self) {
                                   return vectorsView(self, self.cast<const Result&>().run->summary.balanced.zmp);
                               },
                               "(N, 3) ZMP recomputed from the balanced motion, world [m].")
        .def_property_readonly("zmp_unbalanced", [](const py::object& self) {
                                   return vectorsView(self, self.cast<const Result&>().run->summary.unbalanced.zmp);
                               },
                               "(N, 3) ZMP recomputed from the unbalanced motion, world [m].")
        .def_property_readonly("zmp_relative", [](const py::object& self) {
                                   const Result& r = self.cast<const Result&>();
                                   const Vector3Seq& z = *r.motion().relativeZmpSeq();
                                   return view(self, z[r.windows().beginFrame].data(), {r.windows().numFrames(), 3},
                                               {sizeof(Vector3), sizeof(double)});
                               },
                               "(N, 3) the balancer's ZMP in root link coordinates [m] (the CSV's zmp_* columns).")
        .def_property_readonly("cm", [](const py::object& self) {
                                   return vectorsView(self, self.cast<const Result&>().run->summary.balanced.cm);
                               },
                               "(N, 3) whole-body CM of the balanced motion, world [m].")
        .def_property_readonly("contacts", [](const py::object& self) {
                                   const Result& r = self.cast<const Result&>();
                                   const auto nH = static_cast<py::ssize_t>(r.contactLinks.size());
                                   static const unsigned char none = 0;
                                   return view(self, r.contacts.empty() ? &none : r.contacts.data(),
                                               {r.windows().numFrames(), nH}, {nH, 1}, py::dtype("bool"));
                               },
                               "(N, contact links) True where the link's sole is on the floor.")
        .def("csv_text", [](const Result& r) {
                 std::string text;
                 bool ok = false;
                 {
                     py::gil_scoped_release unlocked;
                     std::lock_guard<std::mutex> lock(r.source->mutex);
                     ok = writeRunCsv(stringSink(text), r.source->job, *r.run);
                 }
                 if (!ok) raise(PyExc_RuntimeError, r.source->job.motionPath + ": cannot write the motion (a frame without a desired ZMP?)");
                 return py::bytes(text);
             },
             "The balanced motion as the command's CSV file (docs/motion-csv.md), as bytes.")
        .def("to_html", [](const Result& r, const std::string& path) {
                 std::string html, error;
                 bool ok = false;
                 {
                     py::gil_scoped_release unlocked;
                     std::lock_guard<std::mutex> lock(r.source->mutex);
                     ok = renderRunReport(r.source->job, *r.run, {}, html, &error);
                     if (!ok) error = path + ": " + error;
                     ok = ok && writeFileAtomically(path, html, &error);
                 }
                 if (!ok) raise(PyExc_OSError, error);
             },
             py::arg("path"),
             "Writes the run's HTML report (docs/report.md): one self-contained file with the 3D "
             "playback, the charts and the summary, as velmora-balance --report writes it.");

    m.def("write_file_atomically", [](const std::string& path, const py::bytes& data) {
              std::string text = data;
              std::string error;
              bool ok = false;
              {
                  py::gil_scoped_release unlocked;
                  ok = writeFileAtomically(path, text, &error);
              }
              if (!ok) raise(PyExc_OSError, error);
          },
          py::arg("path"), py::arg("data"),
          "Writes data through a temporary file beside path renamed into place (OSError with "
          "\"PATH: cannot write the file: REASON\").");

    // The batches' shared rules (job/ClipBatch.h).
    m.def("clip_extensions", [] { return clipExtensions(); },
          "The endings of the files a batch takes from a folder, as velmora-balance --batch takes them.");
    m.def("is_clip_file", &isClipFile, py::arg("name"), "Whether a file name is one a batch takes.");
    m.def("clip_paths", [](const std::string& outputDir, const std::string& clip) {
              return clipPathsDict(clipPaths(outputDir, clip));
          },
          py::arg("output_dir"), py::arg("clip"),
          "Where a batch writes a clip's results: {name, csv, json, report}.");
    m.def("check_clip_file", [](const std::string& path) -> py::object {
              std::string error;
              bool ok = false;
              {
                  py::gil_scoped_release unlocked;
                  ok = checkClipFile(path, MotionReadOptions(), &error);
              }
              return ok ? py::none() : py::object(py::str(error));
          },
          py::arg("path"),
          "Why a batch cannot read the clip at path (missing, not a file, a dense motion larger "
          "than the run-memory limit, told from its size before it is read), or None.");
    m.def("physics_available", &physicsAvailable, "Whether this build has the physics check.");
    m.attr("physics_engines") = physicsEngineNames();
    m.attr("default_physics_engine") = physicsEngineName(kDefaultPhysicsEngine);
    m.attr("physics_engine_help") = physicsEngineHelp();
    m.def("physics_unavailable", [] { return std::string(physicsUnavailable()); },
          "Why a build without the physics engine cannot check, as the command says it.");
    m.def("source_data_dir", [] { return std::string(VELMORA_SOURCE_DATA_DIR); },
          "The samples of the source tree the module was built from (humanoid.urdf, motions/).");
    m.def("clip_paths_named", [](const std::string& outputDir, const std::string& name, bool check) {
              return clipPathsDict(clipPathsNamed(outputDir, name, check));
          },
          py::arg("output_dir"), py::arg("name"), py::arg("check") = false,
          "Where a batch writes the results of the clip of that name: {name, csv, json, report}.");
    m.def("batch_clip_names", [](const std::string& outputDir, const std::vector<std::string>& clips, bool check) {
              std::vector<std::string> names;
              std::string error;
              if (!batchClipNames(outputDir, clips, check, names, &error)) raise(PyExc_ValueError, error);
              return names;
          },
          py::arg("output_dir"), py::arg("clips"), py::arg("check") = false,
          "The names of a batch's clips in its outputs, no two alike (ValueError with the clash).");
    m.def("clip_fingerprint", [](const Robot& robot, const std::string& text, const py::dict& given,
                                 const py::object& physics, bool check) {
              MotionReadOptions read;
              RunRequest request = clipRequest(given, physics, check, read);
              return clipFingerprint(*robot.source, text, request, read);
          },
          py::arg("robot"), py::arg("text"), py::arg("settings"), py::arg("physics") = false, py::arg("check") = false,
          "The fingerprint of a clip's results: of the robot, the clip's text and every setting.");
    m.def("clip_up_to_date", [](const std::string& outputDir, const std::string& name, const std::string& fingerprint,
                                bool check, bool report) -> py::object {
              std::string json;
              if (!clipUpToDate(clipPathsNamed(outputDir, name, check), fingerprint, report, &json)) return py::none();
              return py::str(json);
          },
          py::arg("output_dir"), py::arg("name"), py::arg("fingerprint"), py::arg("check") = false,
          py::arg("report") = false,
          "The stored JSON summary of the clip when its results are of that fingerprint, else None.");
    m.def("remove_stale_temporaries", &removeStaleTemporaries, py::arg("folder"),
          "Removes the temporary files that runs now gone left in the folder; how many.");
    m.def("balance_clip", [](const Robot& robot, const std::string& path, const std::string& text,
                             const py::dict& given, const py::object& outputDir, const py::object& physics, bool check,
                             const py::object& name, bool report) {
              MotionReadOptions read;
              RunRequest request = clipRequest(given, physics, check, read);
              request.keepUnbalanced = request.keepZmp = request.keepCm = report;
              const bool write = !outputDir.is_none();
              const std::string folder = write ? outputDir.cast<std::string>() : std::string();
              const ClipPaths paths = name.is_none() ? clipPaths(folder, path, check)
                                                     : clipPathsNamed(folder, name.cast<std::string>(), check);
              std::string csv, summary, error;
              int frames = 0;
              bool ok = false, balanced = false;
              {
                  py::gil_scoped_release unlocked;
                  thread_local WaistBalancer balancer; // this thread's, its buffers kept from clip to clip
                  try {
                      MotionJob job;
                      RunResult run;
                      RunFailure why = RunFailure::None;
                      ok = runClipText(robot.source, path, text, request, read, balancer, job, run, &error, &why);
                      if (ok) run.summary.fingerprint = clipFingerprint(*robot.source, text, request, read);
                      balanced = ok && run.balanced;
                      if (ok && write) {
                          OutputFiles files;
                          ok = writeClipFiles(files, paths, {robot.source->path, path}, report, job, run, {}, &summary,
                                              &error) &&
                               files.commit(&error);
                      } else if (ok) {
                          if (balanced) {
                              ok = writeRunCsv(stringSink(csv), job, run, 1);
                              if (!ok) error = path + ": cannot write the motion (a frame without a desired ZMP?)";
                          }
                          summary = formatSummaryJson(run.summary);
                      }
                      frames = ok ? run.summary.windows.numFrames() : 0;
                  } catch (const std::bad_alloc&) { // the clip fails, never the worker
                      std::string().swap(csv);
                      ok = false;
                      balanced = false;
                      frames = 0;
                      error = path + ": out of memory";
                  }
              }
              py::dict out;
              out["clip"] = path;
              out["ok"] = ok;
              out["error"] = ok ? py::none() : py::object(py::str(error));
              out["summary_json"] = ok ? py::object(py::str(summary)) : py::none();
              out["frames"] = frames;
              out["csv"] = ok && !write && balanced ? py::object(py::bytes(csv)) : py::none();
              out["written"] = ok && write;
              out["report"] = ok && write && report && balanced;
              return out;
          },
          py::arg("robot"), py::arg("path"), py::arg("text"), py::arg("settings"),
          py::arg("output_dir") = py::none(), py::arg("physics") = false, py::arg("check") = false,
          py::arg("name") = py::none(), py::arg("report") = false,
          "(physics: False, True for the default engine, or an engine's name.) "
          "One clip of a batch from its text (a key-pose or a dense motion, by its name), run as "
          "velmora-balance --batch runs it, without the interpreter's lock: a dict (clip, ok, error, "
          "summary_json, frames, csv, written, report). With output_dir its files are written there "
          "(clip_paths_named of `name`, else clip_paths) and csv is None; csv is None too when nothing "
          "was balanced (check, or a clip judged infeasible as given). Never raises for the clip.");

    // The batch's tables (job/DatasetTable.h) from its clips: dicts {clip, name, state
    // ("balanced", "up to date" or "failed"), error, summary_json, report}.
    m.def("dataset_end_text", [](const py::list& clips, double seconds, int threads) {
              return datasetEndText(datasetRows(clips), seconds, threads);
          },
          py::arg("clips"), py::arg("seconds"), py::arg("threads"),
          "What a batch prints at its end: counts per verdict, distributions, the worst ten clips.");
    m.def("dataset_csv", [](const py::list& clips) {
              std::string text;
              datasetCsv(datasetRows(clips), text);
              return py::bytes(text);
          },
          py::arg("clips"), "The metrics of every clip as CSV (--metrics), as bytes.");
    m.def("dataset_page", [](const py::list& clips, const std::string& title, bool check) {
              std::string html, error;
              if (!renderDatasetPage(datasetRows(clips), title, check, html, &error)) raise(PyExc_RuntimeError, error);
              return py::bytes(html);
          },
          py::arg("clips"), py::arg("title"), py::arg("check") = false,
          "The dataset page (--report) of the clips, as bytes.");
    m.def("worst_first", [](const py::list& clips) { return worstFirst(datasetRows(clips)); }, py::arg("clips"),
          "The clips' indices, the worst first (the order of the dataset page).");
    m.def("passes_strict", [](const py::list& clips, bool check) {
              std::vector<bool> out;
              for (const DatasetRow& r : datasetRows(clips)) out.push_back(passesStrict(r, check));
              return out;
          },
          py::arg("clips"), py::arg("check") = false, "Whether each clip passes a --strict batch.");
    py::class_<BatchProgress>(m, "BatchProgress",
                              "What a batch says while it runs, as velmora-balance --batch says it.")
        .def(py::init<std::size_t, bool, bool>(), py::arg("total"), py::arg("terminal"), py::arg("quiet"))
        .def("clip", [](BatchProgress& p, const std::string& state, int frames, const py::object& error) {
                 return p.clip(clipStateOf(state), frames, error.is_none() ? std::string() : error.cast<std::string>());
             },
             py::arg("state"), py::arg("frames"), py::arg("error"),
             "One clip done (state \"balanced\", \"up to date\" or \"failed\"): the text to write now.")
        .def("finish", &BatchProgress::finish, "The batch done: what is left to write.");
    m.def("check", [](const Motion& motion, const py::dict& given, int threads) {
              if (threads < 0) {
                  raise(PyExc_ValueError, "threads " + std::to_string(threads) + " is out of range: 0 (every core) or more");
              }
              RunRequest request;
              readSettings(given, request.settings, request.generation, &request.thresholds);
              request.frameRateOfMotion = !given.contains("frame-rate");
              request.checkOnly = true;
              request.threads = threads;
              RunResult run;
              std::string error;
              RunFailure why = RunFailure::None;
              bool ok = false;
              {
                  py::gil_scoped_release unlocked;
                  std::lock_guard<std::mutex> lock(motion.source->mutex);
                  thread_local WaistBalancer balancer;
                  balancer.setNumThreads(threads);
                  BalancerGeneration generation(balancer);
                  ok = runMotion(motion.source->job, generation, request, run, &error, &why);
              }
              if (!ok) raise(why == RunFailure::BadInput ? PyExc_ValueError : PyExc_RuntimeError, error);
              return parseJson(formatSummaryJson(run.summary));
          },
          py::arg("motion"), py::arg("settings"), py::arg("threads") = 0,
          "Measures motion as given and judges it, balancing nothing (velmora-balance --check): the "
          "summary as a dict.");
    m.def("balance", [](const Motion& motion, const py::dict& given, int threads, bool physics, double friction,
                        const std::string& engineName) {
              if (threads < 0) {
                  raise(PyExc_ValueError, "threads " + std::to_string(threads) +
                                              " is out of range: 0 (every core) or more");
              }
              PhysicsEngine engine = kDefaultPhysicsEngine;
              std::string refused;
              if (!parsePhysicsEngine(engineName, engine, &refused)) raise(PyExc_ValueError, "physics_engine: " + refused);
              if (physics && !physicsEngineAvailable(engine, &refused)) {
                  raise(PyExc_ValueError, engine == kDefaultPhysicsEngine ? std::string("physics: ") + physicsUnavailable()
                                                                         : "physics_engine " + refused);
              }
              if (!(friction >= 0.0 && friction <= 10.0)) {
                  raise(PyExc_ValueError, "friction " + formatSettingNumber(friction) + " is out of range: 0 to 10");
              }
              RunRequest request;
              readSettings(given, request.settings, request.generation, &request.thresholds);
              MotionReadOptions read;
              readLegSettings(given, read, request);
              request.physics = physics;
              request.physicsEngine = engine;
              request.friction = friction;
              request.frameRateOfMotion = !given.contains("frame-rate"); // a dense motion at its own rate
              request.keepUnbalanced = request.keepZmp = request.keepCm = true; // the arrays and the report
              request.threads = threads;
              Result result;
              result.run = std::make_shared<RunResult>();
              result.source = motion.source;
              std::string error;
              RunFailure why = RunFailure::None;
              bool ok = false;
              {
                  py::gil_scoped_release unlocked; // other Python threads run meanwhile
                  std::lock_guard<std::mutex> lock(motion.source->mutex);
                  thread_local WaistBalancer balancer; // one per thread, its buffers kept from run to run
                  balancer.setNumThreads(threads);
                  BalancerGeneration generation(balancer);
                  // The legs solved for the waist's orientation asked (the motion's provider made
                  // again when it was made for the other).
                  ok = setWaistOrientation(motion.source->job, read.provider.waistOrientation, &error);
                  if (!ok) why = RunFailure::BadInput;
                  ok = ok && runMotion(motion.source->job, generation, request, *result.run, &error, &why);
                  if (ok) describe(result);
              }
              if (!ok) raise(why == RunFailure::BadInput ? PyExc_ValueError : PyExc_RuntimeError, error);
              return result;
          },
          py::arg("motion"), py::arg("settings"), py::arg("threads") = 0, py::arg("physics") = false,
          py::arg("friction") = defaultFriction(), py::arg("physics_engine") = physicsEngineName(kDefaultPhysicsEngine),
          "Balances motion with {option key: value} settings on up to `threads` threads (0: "
          "every core), with the physics check when asked (see velmora.balance).");
}
