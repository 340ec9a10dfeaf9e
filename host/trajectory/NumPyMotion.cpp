#include "host/trajectory/NumPyMotion.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <zip.h>
#include <Eigen/Geometry>
#include "host/FileText.h"
#include "host/trajectory/CsvText.h"
#include "host/trajectory/DenseChecks.h"
#include "host/trajectory/DenseMotionProvider.h"
#include "host/trajectory/NpyFormat.h"

namespace vlm {

namespace {

using csv::quoted;

struct Failure {
    std::string what;
};

[[noreturn]] void failWith(const std::string& what) { throw Failure{what}; }

bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// What reading may still take [bytes], against DenseReadOptions::maxBytes.
class Budget {
public:
    explicit Budget(double limit) : limit_(limit) {}
    void take(double bytes, const std::string& what)
    {
        used_ += bytes;
        if (used_ > limit_) {
            failWith(csv::beyondMemoryLimit(used_, what, limit_, false));
        }
    }

private:
    double limit_;
    double used_ = 0.0;
};

// The arrays of a .npz archive (entries "name.npy"), or the one array of a .npy file.
class ArrayFile {
public:
    ArrayFile() = default;
    ArrayFile(const ArrayFile&) = delete;
    ArrayFile& operator=(const ArrayFile&) = delete;
    ~ArrayFile()
    {
        if (zip_) zip_discard(zip_);
    }

    // The whole bytes of a file, which must outlive this.
    void openBytes(const std::string& bytes)
    {
        if (bytes.compare(0, 6, "\x93NUMPY") == 0) {
            single_ = &bytes;
            names_.push_back("");
            return;
        }
        zip_error_t ze;
        zip_error_init(&ze);
        zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
        if (!src) failWith(archiveError(&ze));
        zip_ = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &ze);
        if (!zip_) {
            zip_source_free(src);
            failWith(archiveError(&ze));
        }
        zip_error_fini(&ze);
        list();
    }
    void openPath(const std::string& path)
    {
        int code = 0;
        zip_ = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
        if (!zip_) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, code);
            const std::string why = archiveError(&ze);
            failWith(why);
        }
        list();
    }

    bool isArchive() const { return zip_ != nullptr; }
    const std::vector<std::string>& names() const { return names_; }
    bool has(const std::string& name) const { return std::find(names_.begin(), names_.end(), name) != names_.end(); }

    // Reads array `name` within the budget: its stored bytes, then its elements as doubles.
    npy::Array read(const std::string& name, Budget& budget)
    {
        // Messages name the array of an archive; a .npy file is the array.
        const std::string what = zip_ ? "array " + quoted(name) : std::string();
        auto failOn = [&](const std::string& why) { failWith(what.empty() ? why : what + ": " + why); };
        std::string storage;
        const std::string* bytes = single_;
        if (zip_) {
            const zip_uint64_t index = index_.at(name);
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(zip_, index, 0, &st) != 0) failWith(what + ": " + zip_strerror(zip_));
            if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
                failWith(what + " is encrypted");
            }
            if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) {
                failWith(what + " is compressed by a method other than deflate (" + std::to_string(st.comp_method) +
                         "); save it with np.savez or np.savez_compressed");
            }
            if (!(st.valid & ZIP_STAT_SIZE)) failWith(what + ": the archive gives no size for it");
            budget.take(static_cast<double>(st.size), what + " of " + std::to_string(st.size) + " bytes");
            storage.resize(static_cast<std::size_t>(st.size));
            zip_file_t* f = zip_fopen_index(zip_, index, 0);
            if (!f) failWith(what + ": " + zip_strerror(zip_));
            zip_uint64_t got = 0;
            while (got < st.size) {
                const zip_int64_t n = zip_fread(f, &storage[static_cast<std::size_t>(got)], st.size - got);
                if (n < 0) {
                    const std::string why = zip_file_strerror(f);
                    zip_fclose(f);
                    failWith(what + ": " + why);
                }
                if (n == 0) break;
                got += static_cast<zip_uint64_t>(n);
            }
            char extra = 0;
            const zip_int64_t more = got == st.size ? zip_fread(f, &extra, 1) : 0;
            const std::string why = more < 0 ? std::string(zip_file_strerror(f)) : std::string();
            zip_fclose(f);
            if (got < st.size) {
                failWith(what + " holds " + std::to_string(got) + " bytes where the archive declares " +
                         std::to_string(st.size) + " (cut short)");
            }
            if (more > 0) failWith(what + " holds more data than the archive declares (" + std::to_string(st.size) + " bytes)");
            if (more < 0) failWith(what + ": " + why);
            bytes = &storage;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(bytes->data());
        npy::Header h;
        std::string error;
        if (!npy::readHeader(p, bytes->size(), h, &error)) failOn(error);
        const double elements = h.itemSize ? static_cast<double>(h.dataBytes / h.itemSize) : 0.0;
        budget.take(8.0 * elements, (what.empty() ? std::string("the array") : what) + "'s " +
                                        std::to_string(static_cast<long long>(elements)) + " elements");
        npy::Array a;
        if (!npy::readArray(p, bytes->size(), a, &error)) failOn(error);
        return a;
    }

private:
    static std::string archiveError(zip_error_t* ze)
    {
        const int code = zip_error_code_zip(ze);
        std::string why = zip_error_strerror(ze);
        zip_error_fini(ze);
        for (char& c : why) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (code == ZIP_ER_NOZIP) return "not a zip archive that can be read (cut short or damaged?)";
        return "not a NumPy archive that can be read: " + why;
    }
    void list()
    {
        const zip_int64_t n = zip_get_num_entries(zip_, 0);
        for (zip_int64_t i = 0; i < n; ++i) {
            const char* raw = zip_get_name(zip_, static_cast<zip_uint64_t>(i), 0);
            if (!raw) continue;
            std::string name = raw;
            if (!endsWith(name, ".npy")) continue; // folders and other files are not arrays
            name.resize(name.size() - 4);
            if (!index_.emplace(name, static_cast<zip_uint64_t>(i)).second) {
                failWith("the archive holds array " + quoted(name) + " twice");
            }
            names_.push_back(name);
        }
        if (names_.empty()) failWith("the archive holds no array (no .npy entry)");
    }

    zip_t* zip_ = nullptr;
    const std::string* single_ = nullptr;
    std::vector<std::string> names_;
    std::map<std::string, zip_uint64_t> index_;
};

std::string nameList(const std::vector<std::string>& names)
{
    std::string s;
    for (std::size_t i = 0; i < names.size() && i < 12; ++i) s += (i ? ", " : "") + quoted(names[i]);
    if (names.size() > 12) s += ", ...";
    return s;
}

// The layout of the file, from the options' keys or from the names it holds.
MotionKeys layoutOf(const ArrayFile& file, const DenseReadOptions& options)
{
    auto need = [&](const std::string& name, const char* key) {
        if (!name.empty() && !file.has(name)) {
            failWith("no array " + quoted(name) + " (--motion-keys " + key + "); the file holds " + nameList(file.names()));
        }
    };
    if (!file.isArchive()) {
        // A .npy file is one array of qpos rows; the keys can give its quaternion's order.
        if (!options.keys.empty() && options.keys.qpos.empty()) {
            failWith("a .npy file holds one array of qpos rows: --motion-keys position, quaternion and joints name "
                     "the arrays of a .npz archive");
        }
        MotionKeys k;
        k.quaternionOrder = options.keys.empty() ? QuaternionOrder::Wxyz : options.keys.quaternionOrder;
        return k;
    }
    if (!options.keys.empty()) {
        const MotionKeys& k = options.keys;
        need(k.qpos, "qpos");
        need(k.position, "position");
        need(k.quaternion, "quaternion");
        need(k.joints, "joints");
        need(k.rate, "rate");
        need(k.jointNames, "names");
        return k;
    }
    MotionKeys k;
    auto optional = [&](std::initializer_list<const char*> names) {
        for (const char* n : names) {
            if (file.has(n)) return std::string(n);
        }
        return std::string();
    };
    if (file.has("qpos")) {
        k.qpos = "qpos";
        k.quaternionOrder = QuaternionOrder::Wxyz;
        k.rate = optional({"frequency", "fps"});
        k.jointNames = optional({"joint_names"});
    } else if (file.has("root_trans") && file.has("root_ori") && file.has("dof_pos")) {
        k.position = "root_trans";
        k.quaternion = "root_ori";
        k.joints = "dof_pos";
        k.quaternionOrder = QuaternionOrder::Xyzw;
        k.rate = optional({"fps", "frequency"});
        k.jointNames = optional({"joint_names"});
    } else if (file.names().size() == 1) {
        k.qpos = file.names().front();
        k.quaternionOrder = QuaternionOrder::Wxyz;
    } else {
        failWith("no motion layout known from its arrays " + nameList(file.names()) +
                 " (qpos; or root_trans, root_ori and dof_pos): name them with --motion-keys");
    }
    return k;
}

std::string shapeText(const npy::Array& a)
{
    std::string s = "(";
    for (std::size_t i = 0; i < a.shape.size(); ++i) s += (i ? ", " : "") + std::to_string(a.shape[i]);
    return s + (a.shape.size() == 1 ? ",)" : ")");
}

std::string arrayName(const std::string& name) { return name.empty() ? std::string("the array") : "array " + quoted(name); }

const npy::Array& numbers(const npy::Array& a, const std::string& name, std::size_t dims)
{
    if (a.kind != npy::Kind::Number) failWith(arrayName(name) + " holds texts ('" + a.descr + "'), not numbers");
    if (a.shape.size() != dims) {
        failWith(arrayName(name) + " has shape " + shapeText(a) + ", not " + std::to_string(dims) + "-d" +
                 (dims == 2 ? " (frames × columns)" : ""));
    }
    return a;
}

// The joints' columns: each column's joint (Body::joint index), or an extra column's name.
struct JointColumns {
    std::vector<int> joint;          // per column; −1: an extra column
    std::vector<std::string> extras; // names of the extra columns, in column order
    std::vector<std::string> names;  // every column's name, in file order
};

JointColumns matchJoints(std::size_t numColumns, const npy::Array* namesArray, const std::string& namesKey,
                         const std::string& jointsKey, const Body& body, const JointOrder& order,
                         const DenseReadOptions& options)
{
    JointColumns jc;
    const int nJ = body.numJoints();
    if (!namesArray) {
        if (numColumns != order.columns.size()) {
            std::string list;
            for (std::size_t i = 0; i < order.columns.size(); ++i) list += (i ? ", " : "") + body.joint(order.columns[i])->jointName;
            failWith(arrayName(jointsKey) + " has " + std::to_string(numColumns) + " joint columns, but the model " +
                     quoted(body.name()) + " needs " + std::to_string(order.columns.size()) + " in this order: " + list +
                     " (or name the columns with a joint_names array)");
        }
        jc.joint = order.columns;
        for (int j : order.columns) jc.names.push_back(body.joint(j)->jointName);
        return jc;
    }
    const npy::Array& n = *namesArray;
    if (n.kind != npy::Kind::Text || n.shape.size() != 1) {
        failWith(arrayName(namesKey) + " is not a 1-d array of texts (it is '" + n.descr + "', shape " + shapeText(n) + ")");
    }
    std::vector<std::string> names = n.texts;
    // MuJoCo lists the root's free joint first: one name more than the joint columns, the
    // URDF's floating joint or a name that is no joint of the model (an MJCF model's free joint).
    if (names.size() == numColumns + 1 &&
        ((!order.floatingJoint.empty() && names.front() == order.floatingJoint) || !body.joint(names.front()))) {
        names.erase(names.begin());
    }
    if (names.size() != numColumns) {
        failWith(arrayName(namesKey) + " names " + std::to_string(names.size()) + " joints, but " + arrayName(jointsKey) +
                 " has " + std::to_string(numColumns) + " joint columns");
    }
    std::map<std::string, std::size_t> seen;
    std::vector<char> given(static_cast<std::size_t>(nJ), 0);
    for (std::size_t c = 0; c < names.size(); ++c) {
        const std::string& name = names[c];
        if (!seen.emplace(name, c).second) {
            failWith(arrayName(namesKey) + " names joint " + quoted(name) + " twice (entries " +
                     std::to_string(seen[name]) + " and " + std::to_string(c) + ")");
        }
        if (!order.floatingJoint.empty() && name == order.floatingJoint) {
            failWith(arrayName(namesKey) + " entry " + std::to_string(c) + " names " + quoted(name) +
                     ", the floating joint that frees the root: the root's pose is not a joint column; leave it out");
        }
        const Link* j = body.joint(name);
        if (j) {
            jc.joint.push_back(j->jointId);
            given[static_cast<std::size_t>(j->jointId)] = 1;
        } else {
            jc.joint.push_back(-1);
            jc.extras.push_back(name);
        }
    }
    jc.names = names;
    std::vector<char> isMimic(static_cast<std::size_t>(nJ), 0);
    for (const MimicJoint& m : order.mimics) isMimic[static_cast<std::size_t>(m.jointId)] = 1;
    std::vector<std::string> missing;
    for (int j = 0; j < nJ; ++j) {
        if (!given[static_cast<std::size_t>(j)] && !isMimic[static_cast<std::size_t>(j)]) missing.push_back(body.joint(j)->jointName);
    }
    if (!missing.empty()) {
        std::string list;
        for (std::size_t i = 0; i < missing.size(); ++i) list += (i ? ", " : "") + missing[i];
        for (const std::string& e : jc.extras) {
            const std::string close = csv::closeMatches(e, missing);
            if (!close.empty()) {
                failWith(arrayName(namesKey) + ": unknown joint " + quoted(e) + " (did you mean " + close +
                         "?); joints without a column: " + list);
            }
        }
        failWith(arrayName(namesKey) + ": joints without a column: " + list);
    }
    if (!options.keepExtraColumns && !jc.extras.empty()) {
        failWith(arrayName(namesKey) + ": unknown joint" + (jc.extras.size() > 1 ? "s " : " ") + nameList(jc.extras) +
                 " (not joints of the model)");
    }
    return jc;
}

double rateOf(const npy::Array& a, const std::string& key)
{
    if (a.kind != npy::Kind::Number || a.size() != 1) {
        failWith(arrayName(key) + " is not one number (shape " + shapeText(a) + ")");
    }
    const double r = a.numbers[0];
    if (!(r > 0.0 && r <= kMaxDenseFrameRate)) {
        char b[64];
        std::snprintf(b, sizeof b, "%g", r);
        failWith(arrayName(key) + " gives a rate of " + b + " frames/s, out of range: above 0 to " +
                 std::to_string(static_cast<int>(kMaxDenseFrameRate)) + " frames/s");
    }
    return r;
}

void readMotion(ArrayFile& file, double heldBytes, const Body& body, const JointOrder& order,
                const DenseReadOptions& options, DenseMotion& m)
{
    if (static_cast<int>(order.columns.size() + order.mimics.size()) != body.numJoints()) {
        failWith("the joint order does not match the body (was it made for another model?)");
    }
    Budget budget(options.maxBytes);
    budget.take(heldBytes, "the file");
    const MotionKeys keys = layoutOf(file, options);
    const QuaternionOrder qOrder = options.quaternionOrderGiven ? options.quaternionOrder : keys.quaternionOrder;

    // The root position, quaternion and joint columns: three arrays, or columns of one.
    npy::Array qpos, position, quaternion, joints;
    const npy::Array *P = nullptr, *Q = nullptr, *J = nullptr;
    std::size_t pCol = 0, qCol = 0, jCol = 0;
    std::string pKey, qKey, jKey;
    if (!keys.qpos.empty() || !file.isArchive()) {
        qpos = file.read(keys.qpos, budget);
        numbers(qpos, keys.qpos, 2);
        if (qpos.cols() < 7) {
            failWith(arrayName(keys.qpos) + " has " + std::to_string(qpos.cols()) +
                     " columns, fewer than the root's 7 (x, y, z, then the quaternion)");
        }
        P = Q = J = &qpos;
        qCol = 3;
        jCol = 7;
        pKey = qKey = jKey = keys.qpos;
    } else {
        if (keys.position.empty() || keys.quaternion.empty() || keys.joints.empty()) {
            failWith("--motion-keys names qpos, or position, quaternion and joints");
        }
        position = file.read(keys.position, budget);
        quaternion = file.read(keys.quaternion, budget);
        joints = file.read(keys.joints, budget);
        numbers(position, keys.position, 2);
        numbers(quaternion, keys.quaternion, 2);
        numbers(joints, keys.joints, 2);
        if (position.cols() != 3) failWith(arrayName(keys.position) + " has shape " + shapeText(position) + ", not (frames, 3)");
        if (quaternion.cols() != 4) failWith(arrayName(keys.quaternion) + " has shape " + shapeText(quaternion) + ", not (frames, 4)");
        if (position.rows() != quaternion.rows() || position.rows() != joints.rows()) {
            failWith("the arrays have different numbers of frames: " + quoted(keys.position) + " " +
                     std::to_string(position.rows()) + ", " + quoted(keys.quaternion) + " " + std::to_string(quaternion.rows()) +
                     ", " + quoted(keys.joints) + " " + std::to_string(joints.rows()));
        }
        P = &position;
        Q = &quaternion;
        J = &joints;
        pKey = keys.position;
        qKey = keys.quaternion;
        jKey = keys.joints;
    }
    const std::size_t numJointColumns = J->cols() - jCol;
    npy::Array namesArray;
    if (!keys.jointNames.empty()) namesArray = file.read(keys.jointNames, budget);
    const JointColumns jc = matchJoints(numJointColumns, keys.jointNames.empty() ? nullptr : &namesArray, keys.jointNames,
                                        jKey, body, order, options);
    double rate = options.frameRate;
    bool rateFromFile = false;
    if (!keys.rate.empty()) {
        rate = rateOf(file.read(keys.rate, budget), keys.rate);
        rateFromFile = true;
        if (options.frameRateGiven && rate != options.frameRate) {
            char b[128];
            std::snprintf(b, sizeof b, "%g frames/s, --fps says %g", rate, options.frameRate);
            failWith(arrayName(keys.rate) + " gives " + b + ": leave --fps out, or correct the file");
        }
    }
    if (!(rate > 0.0 && rate <= kMaxDenseFrameRate)) failWith("the frame rate must be above 0 and at most 100000 frames/s");

    const std::size_t nF = P->rows();
    const int nJ = body.numJoints();
    const int nE = static_cast<int>(jc.extras.size());
    budget.take(static_cast<double>(nF) * (denseMotionBytesPerFrame(nJ, nE, 0) + DenseMotionProvider::initBytesPerFrame(nJ)),
                std::to_string(nF) + " frames and their preparation");
    if (nF > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) failWith("too many frames");

    m.format = DenseFormat::NumPy;
    m.times.resize(nF);
    m.rootPositions.resize(nF);
    m.rootQuaternions.resize(nF);
    m.jointValues.setZero(nJ, static_cast<Eigen::Index>(nF));
    m.extraNames = jc.extras;
    m.extraValues.setZero(nE, static_cast<Eigen::Index>(nF));
    const int w = qOrder == QuaternionOrder::Xyzw ? 3 : 0; // where w is among the four
    const int x = qOrder == QuaternionOrder::Xyzw ? 0 : 1;
    for (std::size_t f = 0; f < nF; ++f) {
        m.times[f] = static_cast<double>(f) / rate;
        m.rootPositions[f] = Vector3(P->at(f, pCol), P->at(f, pCol + 1), P->at(f, pCol + 2));
        m.rootQuaternions[f] = Eigen::Vector4d(Q->at(f, qCol + x), Q->at(f, qCol + x + 1), Q->at(f, qCol + x + 2),
                                               Q->at(f, qCol + w));
        int e = 0;
        for (std::size_t c = 0; c < numJointColumns; ++c) {
            const double v = J->at(f, jCol + c);
            if (jc.joint[c] >= 0) m.jointValues(jc.joint[c], static_cast<Eigen::Index>(f)) = v;
            else m.extraValues(e++, static_cast<Eigen::Index>(f)) = v;
        }
    }
    std::vector<char> given(static_cast<std::size_t>(nJ), 0);
    for (int j : jc.joint) {
        if (j >= 0) given[static_cast<std::size_t>(j)] = 1;
    }
    applyMimicJoints(m, order.mimics, given);

    DenseOrigin& o = m.origin;
    o.unnamedArray = !file.isArchive();
    for (int i = 0; i < 3; ++i) o.root[i] = {pKey, static_cast<int>(pCol) + i};
    for (int i = 0; i < 3; ++i) o.quaternion[i] = {qKey, static_cast<int>(qCol) + x + i};
    o.quaternion[3] = {qKey, static_cast<int>(qCol) + w};
    o.joints.assign(static_cast<std::size_t>(nJ), DenseColumn());
    for (std::size_t c = 0; c < numJointColumns; ++c) {
        if (jc.joint[c] >= 0) o.joints[static_cast<std::size_t>(jc.joint[c])] = {jKey, static_cast<int>(jCol + c)};
    }
    o.quaternionOrderGiven = options.quaternionOrderGiven;
    o.frameRateGiven = options.frameRateGiven && !rateFromFile;
    o.frameRateFromFile = rateFromFile;
    m.numpy.keys = keys;
    m.numpy.keys.quaternionOrder = qOrder;
    m.numpy.jointNames.clear();
    for (std::size_t c = 0; c < numJointColumns; ++c) {
        if (jc.joint[c] >= 0) m.numpy.jointNames.push_back(jc.names[c]);
    }
}

bool finish(bool ok, const std::string& sourceName, std::string* error, const std::string& what)
{
    if (!ok && error) *error = sourceName + ": " + what;
    return ok;
}

// Opens the file as `open` does and reads the motion from it into `out`: each refusal one line.
template <typename Open>
bool readWith(Open open, double heldBytes, const std::string& sourceName, const Body& body, const JointOrder& order,
              const DenseReadOptions& options, DenseMotion& out, std::string* error)
{
    DenseMotion m;
    m.sourceName = sourceName;
    try {
        ArrayFile file;
        open(file);
        readMotion(file, heldBytes, body, order, options, m);
    } catch (const Failure& f) {
        return finish(false, sourceName, error, f.what);
    } catch (const std::bad_alloc&) {
        return finish(false, sourceName, error, "out of memory while reading it");
    }
    if (!validateDenseMotion(m, body, error)) return false;
    out = std::move(m);
    return true;
}

}  // namespace

bool parseMotionKeys(const std::string& text, MotionKeys& out, std::string* error)
{
    auto fail = [&](const std::string& what) {
        if (error) *error = "--motion-keys: " + what;
        return false;
    };
    MotionKeys k;
    bool orderSet = false;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        const std::string entry = text.substr(from, comma - from);
        from = comma + 1;
        if (entry.empty()) continue;
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == entry.size()) {
            return fail(quoted(entry) + " is not KEY=NAME");
        }
        const std::string key = entry.substr(0, eq);
        std::string name = entry.substr(eq + 1);
        if (key == "qpos" || key == "quaternion") {
            const std::size_t colon = name.rfind(':');
            if (colon != std::string::npos) {
                const std::string order = name.substr(colon + 1);
                if (order == "xyzw") k.quaternionOrder = QuaternionOrder::Xyzw;
                else if (order == "wxyz") k.quaternionOrder = QuaternionOrder::Wxyz;
                else return fail("quaternion order " + quoted(order) + " is not one of xyzw, wxyz");
                if (orderSet) return fail("the quaternion's order is given twice");
                orderSet = true;
                name.resize(colon);
                if (name.empty()) return fail(quoted(entry) + " names no array");
            }
        }
        std::string* slot = key == "qpos" ? &k.qpos : key == "position" ? &k.position
                          : key == "quaternion" ? &k.quaternion : key == "joints" ? &k.joints
                          : key == "rate" ? &k.rate : key == "names" ? &k.jointNames : nullptr;
        if (!slot) return fail("unknown key " + quoted(key) + " (qpos, position, quaternion, joints, rate, names)");
        if (!slot->empty()) return fail("key " + quoted(key) + " is given twice");
        *slot = name;
    }
    const bool split = !k.position.empty() || !k.quaternion.empty() || !k.joints.empty();
    if (!k.qpos.empty() && split) return fail("give qpos, or position, quaternion and joints, not both");
    if (k.qpos.empty() && !(k.position.size() && k.quaternion.size() && k.joints.size())) {
        return fail("give qpos, or all of position, quaternion and joints");
    }
    out = k;
    return true;
}

bool looksLikeNumPy(const char* bytes, std::size_t size)
{
    return (size >= 6 && std::memcmp(bytes, "\x93NUMPY", 6) == 0) ||
           (size >= 4 && (std::memcmp(bytes, "PK\x03\x04", 4) == 0 || std::memcmp(bytes, "PK\x05\x06", 4) == 0));
}

bool parseNumPyMotion(const std::string& bytes, const std::string& sourceName, const Body& body,
                      const JointOrder& order, DenseMotion& out, std::string* error,
                      const DenseReadOptions& options)
{
    return readWith([&](ArrayFile& file) { file.openBytes(bytes); }, static_cast<double>(bytes.size()), sourceName,
                    body, order, options, out, error);
}

bool loadNumPyMotion(const std::string& path, const Body& body, const JointOrder& order,
                     DenseMotion& out, std::string* error, const DenseReadOptions& options)
{
    if (!checkInputFile(path, error)) return false;
    std::ifstream in(path, std::ios::binary);
    char head[6] = {};
    in.read(head, sizeof head);
    if (!in) return finish(false, path, error, "cannot read the file");
    if (std::memcmp(head, "\x93NUMPY", 6) == 0) {
        // An array file is read whole, within the budget.
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        if (size < 0) return finish(false, path, error, "cannot read the file");
        if (static_cast<double>(size) > options.maxBytes) {
            return finish(false, path, error, csv::beyondMemoryLimit(static_cast<double>(size), "the file", options.maxBytes, false));
        }
        std::string bytes(static_cast<std::size_t>(size), '\0');
        in.seekg(0, std::ios::beg);
        in.read(bytes.data(), size);
        if (!in) return finish(false, path, error, "cannot read the file");
        return parseNumPyMotion(bytes, path, body, order, out, error, options);
    }
    return readWith([&](ArrayFile& file) { file.openPath(path); }, 0.0, path, body, order, options, out, error);
}

bool isNpzPath(const std::string& path) { return endsWith(lower(path), ".npz"); }

namespace {

constexpr time_t kEntryTime = 315662400; // 1980-01-02 12:00 UTC: a fixed time, the zip format's first year

// An entry of the archive made as libzip reads it: a .npy header, then rows of doubles that
// `row` fills (no copy of the whole array is held).
struct EntrySource {
    std::string header;
    std::size_t rows = 0, cols = 0;
    std::function<void(std::size_t row, double* out)> row;
    std::string tail;           // bytes after the header instead of rows (small arrays)
    std::vector<double> buffer; // one row
    std::size_t position = 0;   // bytes read so far
    std::size_t bufferedRow = static_cast<std::size_t>(-1);
    zip_error_t error;

    std::size_t size() const { return header.size() + (row ? rows * cols * 8 : tail.size()); }

    zip_int64_t read(char* out, std::size_t want)
    {
        std::size_t done = 0;
        while (done < want && position < size()) {
            if (position < header.size()) {
                const std::size_t n = std::min(want - done, header.size() - position);
                std::memcpy(out + done, header.data() + position, n);
                done += n;
                position += n;
                continue;
            }
            const std::size_t at = position - header.size();
            if (!row) {
                const std::size_t n = std::min(want - done, tail.size() - at);
                std::memcpy(out + done, tail.data() + at, n);
                done += n;
                position += n;
                continue;
            }
            const std::size_t rowBytes = cols * 8;
            const std::size_t r = at / rowBytes, inRow = at % rowBytes;
            if (r != bufferedRow) {
                row(r, buffer.data());
                bufferedRow = r;
            }
            const std::size_t n = std::min(want - done, rowBytes - inRow);
            std::memcpy(out + done, reinterpret_cast<const char*>(buffer.data()) + inRow, n);
            done += n;
            position += n;
        }
        return static_cast<zip_int64_t>(done);
    }

    static zip_int64_t callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        EntrySource& s = *static_cast<EntrySource*>(state);
        switch (cmd) {
        case ZIP_SOURCE_OPEN: s.position = 0; return 0;
        case ZIP_SOURCE_READ: return s.read(static_cast<char*>(data), static_cast<std::size_t>(len));
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = s.size();
            st->mtime = kEntryTime;
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&s.error, data, len);
        case ZIP_SOURCE_FREE: return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default: zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    }
};

}  // namespace

bool writeMotionNpz(const CsvSink& sink, const Body& body, const BodyMotion& motion, int fromFrame,
                    int toFrame, const NumPyLayout* layout, std::string* error)
{
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    const int nJ = body.numJoints();
    if (fromFrame < 0 || toFrame >= motion.numFrames() || fromFrame > toFrame || motion.numLinks() < 1 ||
        motion.numJoints() < nJ || !(motion.frameRate() > 0.0)) {
        return fail("the frames to write do not fit the motion");
    }
    // The layout: the input's, else qpos with the body's joints.
    MotionKeys keys;
    std::vector<int> joints;
    if (layout) {
        keys = layout->keys;
        for (const std::string& name : layout->jointNames) {
            const Link* j = body.joint(name);
            if (!j) return fail("the layout names joint " + quoted(name) + ", which the model lacks");
            joints.push_back(j->jointId);
        }
    } else {
        keys.qpos = "qpos";
        keys.quaternionOrder = QuaternionOrder::Wxyz;
    }
    if (keys.qpos.empty() && (keys.position.empty() || keys.quaternion.empty() || keys.joints.empty())) keys.qpos = "qpos";
    for (int j = 0; j < nJ; ++j) {
        if (std::find(joints.begin(), joints.end(), j) == joints.end()) joints.push_back(j);
    }
    if (keys.jointNames.empty()) keys.jointNames = "joint_names";
    if (keys.rate.empty()) keys.rate = keys.qpos.empty() ? "fps" : "frequency";
    std::vector<std::string> names;
    for (int j : joints) names.push_back(body.joint(j)->jointName);

    const std::size_t rows = static_cast<std::size_t>(toFrame - fromFrame + 1);
    const bool wFirst = keys.quaternionOrder == QuaternionOrder::Wxyz;
    // The root pose and joints of a frame: x, y, z, the quaternion (w ≥ 0) in the layout's
    // order, the joints; as the CSV writer makes them.
    auto rootPose = [&motion, fromFrame, wFirst](std::size_t r, double* out) {
        const Affine3& T = motion.linkPositionSeq().at(fromFrame + static_cast<int>(r), 0);
        for (int i = 0; i < 3; ++i) out[i] = T.translation()[i];
        Eigen::Quaterniond q(T.linear());
        if (q.w() < 0.0) q.coeffs() = -q.coeffs();
        const double xyzw[4] = {q.x(), q.y(), q.z(), q.w()};
        for (int i = 0; i < 4; ++i) out[3 + i] = wFirst ? xyzw[(i + 3) % 4] : xyzw[i];
    };
    auto jointRow = [&motion, fromFrame, joints](std::size_t r, double* out) {
        for (std::size_t k = 0; k < joints.size(); ++k) out[k] = motion.jointValueSeq().at(fromFrame + static_cast<int>(r), joints[k]);
    };

    std::vector<std::pair<std::string, std::unique_ptr<EntrySource>>> entries;
    auto add = [&](const std::string& name, std::size_t cols, std::function<void(std::size_t, double*)> row) {
        auto e = std::make_unique<EntrySource>();
        e->header = npy::numbersHeader({rows, cols});
        e->rows = rows;
        e->cols = cols;
        e->row = std::move(row);
        e->buffer.resize(cols);
        entries.emplace_back(name, std::move(e));
    };
    const std::size_t nCol = joints.size();
    if (!keys.qpos.empty()) {
        add(keys.qpos, 7 + nCol, [rootPose, jointRow](std::size_t r, double* out) {
            rootPose(r, out);
            jointRow(r, out + 7);
        });
    } else {
        add(keys.position, 3, [rootPose](std::size_t r, double* out) {
            double p[7];
            rootPose(r, p);
            std::copy(p, p + 3, out);
        });
        add(keys.quaternion, 4, [rootPose](std::size_t r, double* out) {
            double p[7];
            rootPose(r, p);
            std::copy(p + 3, p + 7, out);
        });
        add(keys.joints, nCol, jointRow);
    }
    {
        auto e = std::make_unique<EntrySource>();
        if (!npy::writeTexts(names, e->tail)) return fail("a joint name is not UTF-8");
        // writeTexts gives the whole file: split it where its header ends.
        npy::Header h;
        npy::readHeader(reinterpret_cast<const unsigned char*>(e->tail.data()), e->tail.size(), h, nullptr);
        e->header = e->tail.substr(0, h.dataOffset);
        e->tail.erase(0, h.dataOffset);
        entries.emplace_back(keys.jointNames, std::move(e));
    }
    {
        auto e = std::make_unique<EntrySource>();
        const double rate = motion.frameRate();
        const std::string file = npy::writeNumbers({}, &rate);
        e->header = file.substr(0, file.size() - 8);
        e->tail = file.substr(file.size() - 8);
        entries.emplace_back(keys.rate, std::move(e));
    }

    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* archive = zip_source_buffer_create(nullptr, 0, 0, &ze);
    if (!archive) return fail(std::string("cannot make the archive: ") + zip_error_strerror(&ze));
    zip_source_keep(archive);
    zip_t* za = zip_open_from_source(archive, ZIP_TRUNCATE, &ze);
    if (!za) {
        zip_source_free(archive);
        return fail(std::string("cannot make the archive: ") + zip_error_strerror(&ze));
    }
    for (auto& [name, e] : entries) {
        zip_error_init(&e->error);
        zip_source_t* src = zip_source_function_create(&EntrySource::callback, e.get(), &ze);
        const zip_int64_t index = src ? zip_file_add(za, (name + ".npy").c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            const std::string why = src ? zip_strerror(za) : zip_error_strerror(&ze);
            if (src) zip_source_free(src);
            zip_discard(za);
            zip_source_free(archive);
            return fail("cannot make the archive: " + why);
        }
        zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        zip_file_set_mtime(za, static_cast<zip_uint64_t>(index), kEntryTime, 0);
    }
    if (zip_close(za) != 0) {
        const std::string why = zip_strerror(za);
        zip_discard(za);
        zip_source_free(archive);
        return fail("cannot make the archive: " + why);
    }
    for (auto& [name, e] : entries) zip_error_fini(&e->error);
    bool ok = zip_source_open(archive) == 0;
    std::vector<char> block(1 << 20);
    while (ok) {
        const zip_int64_t n = zip_source_read(archive, block.data(), block.size());
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = sink(block.data(), static_cast<std::size_t>(n));
    }
    zip_source_close(archive);
    zip_source_free(archive);
    return ok || fail("cannot write the archive");
}

}  // namespace vlm
