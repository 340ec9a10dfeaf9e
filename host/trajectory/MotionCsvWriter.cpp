#include "host/trajectory/MotionCsvWriter.h"
#include <algorithm>
#include <cerrno>
#include <ostream>
#include <set>
#include <thread>
#include <unistd.h>
#include <Eigen/Geometry>
#include "host/EigenUtil.h"
#include "host/trajectory/CsvText.h"

namespace vlm {

namespace {

// Rows go into one buffer, allocated once, handed to the sink when the next row might not fit.
class RowBuffer {
public:
    RowBuffer(const CsvSink& sink, std::size_t maxRow)
        : sink_(sink), maxRow_(maxRow), data_(std::max<std::size_t>(1 << 20, 4 * maxRow))
    {
    }
    // Room for one more row; false when flushing failed.
    bool reserveRow()
    {
        if (data_.size() - used_ >= maxRow_) return true;
        return flush();
    }
    char* cursor() { return data_.data() + used_; }
    void advance(char* end) { used_ = static_cast<std::size_t>(end - data_.data()); }
    bool flush()
    {
        if (used_ == 0) return ok_;
        ok_ = ok_ && sink_(data_.data(), used_);
        used_ = 0;
        return ok_;
    }
    bool append(const std::string& s)
    {
        if (!flush()) return false;
        ok_ = sink_(s.data(), s.size());
        return ok_;
    }

private:
    const CsvSink& sink_;
    std::size_t maxRow_;
    std::vector<char> data_;
    std::size_t used_ = 0;
    bool ok_ = true;
};

inline char* put(char* p, double v)
{
    *p++ = ',';
    return csv::putNumber(p, v);
}

inline char* putFlag(char* p, bool v)
{
    *p++ = ',';
    *p++ = v ? '1' : '0';
    return p;
}

void appendCoreHeader(std::string& h, const Body& body, const std::vector<int>& contactLinks,
                      bool desiredZmp)
{
    h = "time,root_x,root_y,root_z,root_qx,root_qy,root_qz,root_qw";
    for (int j = 0; j < body.numJoints(); ++j) h += "," + csv::field(body.joint(j)->jointName);
    for (int l : contactLinks) h += "," + csv::field("contact_" + body.link(l)->name);
    if (desiredZmp) h += ",zmp_desired_x,zmp_desired_y";
}

CsvSink ostreamSink(std::ostream& out)
{
    return [&out](const char* data, std::size_t size) {
        out.write(data, static_cast<std::streamsize>(size));
        return static_cast<bool>(out);
    };
}

CsvSink fdSink(int fd)
{
    return [fd](const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    };
}

// Samples a dense motion's extra column at increasing times, linear between frames.
class CarrySampler {
public:
    explicit CarrySampler(const DenseMotion& m) : m_(m) {}
    double at(int row, double t)
    {
        const std::vector<double>& T = m_.times;
        const int last = static_cast<int>(T.size()) - 1;
        if (t <= T.front()) return m_.extraValues(row, 0);
        if (t >= T.back()) return m_.extraValues(row, last);
        if (!(T[static_cast<std::size_t>(k_)] <= t && t < T[static_cast<std::size_t>(k_) + 1])) {
            k_ = static_cast<int>(std::upper_bound(T.begin(), T.end(), t) - T.begin()) - 1;
        }
        const double a = (t - T[static_cast<std::size_t>(k_)]) / (T[static_cast<std::size_t>(k_) + 1] - T[static_cast<std::size_t>(k_)]);
        return (1.0 - a) * m_.extraValues(row, k_) + a * m_.extraValues(row, k_ + 1);
    }

private:
    const DenseMotion& m_;
    int k_ = 0;
};

}  // namespace

CsvSink stringSink(std::string& out)
{
    return [&out](const char* data, std::size_t size) {
        out.append(data, size);
        return true;
    };
}

bool writeMotionCsv(const CsvSink& sink, Body& body, const BodyMotion& motion, int fromFrame,
                    int toFrame, const MotionCsvOptions& options)
{
    const int nJ = body.numJoints();
    const int nL = body.numLinks();
    if (fromFrame < 0 || toFrame >= motion.numFrames() || fromFrame > toFrame || motion.numLinks() < 1 ||
        motion.numJoints() < nJ || !(motion.frameRate() > 0.0)) {
        return false;
    }
    const int nC = static_cast<int>(options.contactLinks.size());
    if (nC > 0 && !options.isContact) return false;
    for (int l : options.contactLinks) {
        if (l < 0 || l >= nL) return false;
    }

    std::string header;
    appendCoreHeader(header, body, options.contactLinks, options.desiredZmpProvider != nullptr);
    static const char* const derived[] = {"root_roll", "root_pitch", "root_yaw", "zmp_x", "zmp_y",
                                          "zmp_rel_x", "zmp_rel_y", "zmp_rel_z", "com_x", "com_y", "com_z"};
    std::set<std::string> written;
    for (const char* d : derived) {
        header += ',';
        header += d;
        written.insert(d);
    }
    if (options.se3) {
        static const char* const parts[] = {"_x", "_y", "_z", "_qx", "_qy", "_qz", "_qw"};
        for (int l = 0; l < nL; ++l) {
            for (const char* s : parts) {
                const std::string name = "link_" + body.link(l)->name + s;
                header += "," + csv::field(name);
                written.insert(name);
            }
        }
    }
    std::vector<int> carried;
    if (options.carry) {
        for (int e = 0; e < static_cast<int>(options.carry->extraNames.size()); ++e) {
            const std::string& name = options.carry->extraNames[static_cast<std::size_t>(e)];
            if (written.count(name) || name.rfind("contact_", 0) == 0 || name.rfind("zmp_desired_", 0) == 0) continue;
            header += "," + csv::field(name);
            carried.push_back(e);
        }
        if (options.carry->numFrames() < 1) carried.clear();
    }
    header += '\n';

    const int numColumns = 8 + nJ + nC + (options.desiredZmpProvider ? 2 : 0) + 11 + (options.se3 ? 7 * nL : 0) +
                           static_cast<int>(carried.size());
    if (!sink(header.data(), header.size())) return false;

    // Chunks of frames: the numbers of every row are gathered first (posing the body, asking
    // the provider: one frame after the other), then formatted by a few threads at once into
    // their own parts of one buffer, which goes to the sink in order. Everything is allocated
    // here, before the first row.
    constexpr int chunkFrames = 2048;
    const std::size_t maxRow = static_cast<std::size_t>(numColumns) * (csv::maxNumberLength + 1) + 1;
    const int numFrames = toFrame - fromFrame + 1;
    const int numThreads = numFrames < 2 * chunkFrames
                               ? 1
                               : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    Eigen::MatrixXd table(numColumns, std::min(chunkFrames, numFrames));
    std::vector<char> text(maxRow * static_cast<std::size_t>(table.cols()));
    std::vector<char*> ends(static_cast<std::size_t>(numThreads));
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(numThreads));

    // The body's state, restored at the end.
    Link* root = body.rootLink();
    const Vector3 savedPosition = root->position;
    const Matrix3 savedAttitude = root->attitude;
    std::vector<double> savedJoints(static_cast<std::size_t>(nJ));
    for (int j = 0; j < nJ; ++j) savedJoints[static_cast<std::size_t>(j)] = body.joint(j)->jointValue;

    const Vector3SeqPtr relZmp = motion.relativeZmpSeq();
    std::unique_ptr<CarrySampler> sampler = options.carry ? std::make_unique<CarrySampler>(*options.carry) : nullptr;
    const double rate = motion.frameRate();
    const bool knownZmp = options.desiredZmpProvider && options.desiredZmp &&
                          options.desiredZmp->size() == static_cast<std::size_t>(numFrames);
    bool ok = true;
    for (int chunk = fromFrame; chunk <= toFrame && ok; chunk += chunkFrames) {
        const int rows = std::min(chunkFrames, toFrame - chunk + 1);
        for (int r = 0; r < rows && ok; ++r) {
            const int f = chunk + r;
            const double t = f / rate;
            const Affine3& T = motion.linkPositionSeq().at(f, 0);
            root->position = T.translation();
            root->attitude = T.linear();
            for (int j = 0; j < nJ; ++j) body.joint(j)->jointValue = motion.jointValueSeq().at(f, j);
            body.calcForwardKinematics();
            const Vector3 cm = body.calcCM();

            double* v = table.col(r).data();
            *v++ = t;
            for (int i = 0; i < 3; ++i) *v++ = root->position[i];
            Eigen::Quaterniond q(root->attitude);
            if (q.w() < 0.0) q.coeffs() = -q.coeffs();
            for (int i = 0; i < 4; ++i) *v++ = q.coeffs()[i]; // x, y, z, w
            for (int j = 0; j < nJ; ++j) *v++ = motion.jointValueSeq().at(f, j);
            for (int c = 0; c < nC; ++c) *v++ = options.isContact(c, t) ? 1.0 : 0.0;
            if (knownZmp) {
                const Vector3& z = (*options.desiredZmp)[static_cast<std::size_t>(f - fromFrame)];
                *v++ = z.x();
                *v++ = z.y();
            } else if (options.desiredZmpProvider) {
                options.desiredZmpProvider->seek(t);
                const boost::optional<Vector3> z = options.desiredZmpProvider->zmp();
                if (!z) {
                    ok = false;
                    break;
                }
                *v++ = z->x();
                *v++ = z->y();
            }
            const Vector3 rpy = rpyFromRot(root->attitude);
            for (int i = 0; i < 3; ++i) *v++ = rpy[i];
            const Vector3 rel = relZmp && f < relZmp->numFrames() ? (*relZmp)[f] : Vector3::Zero();
            const Vector3 world = root->position + root->attitude * rel;
            *v++ = world.x();
            *v++ = world.y();
            for (int i = 0; i < 3; ++i) *v++ = rel[i];
            for (int i = 0; i < 3; ++i) *v++ = cm[i];
            if (options.se3) {
                for (int l = 0; l < nL; ++l) {
                    const Link* link = body.link(l);
                    for (int i = 0; i < 3; ++i) *v++ = link->position[i];
                    Eigen::Quaterniond ql(link->attitude);
                    if (ql.w() < 0.0) ql.coeffs() = -ql.coeffs();
                    for (int i = 0; i < 4; ++i) *v++ = ql.coeffs()[i];
                }
            }
            for (int e : carried) *v++ = sampler->at(e, t);
        }
        if (!ok) break;

        // Rows a … b of the chunk into the text from row a's place on.
        auto format = [&](int part) {
            const int a = rows * part / numThreads, b = rows * (part + 1) / numThreads;
            char* p = text.data() + maxRow * static_cast<std::size_t>(a);
            for (int r = a; r < b; ++r) {
                const double* v = table.col(r).data();
                p = csv::putNumber(p, v[0]);
                for (int c = 1; c < numColumns; ++c) p = put(p, v[c]);
                *p++ = '\n';
            }
            ends[static_cast<std::size_t>(part)] = p;
        };
        threads.clear();
        for (int part = 1; part < numThreads; ++part) threads.emplace_back(format, part);
        format(0);
        for (std::thread& th : threads) th.join();
        for (int part = 0; part < numThreads && ok; ++part) {
            const char* begin = text.data() + maxRow * static_cast<std::size_t>(rows * part / numThreads);
            ok = sink(begin, static_cast<std::size_t>(ends[static_cast<std::size_t>(part)] - begin));
        }
    }

    root->position = savedPosition;
    root->attitude = savedAttitude;
    for (int j = 0; j < nJ; ++j) body.joint(j)->jointValue = savedJoints[static_cast<std::size_t>(j)];
    body.calcForwardKinematics();
    return ok;
}

bool writeMotionCsv(std::ostream& out, Body& body, const BodyMotion& motion, int fromFrame,
                    int toFrame, const MotionCsvOptions& options)
{
    return writeMotionCsv(ostreamSink(out), body, motion, fromFrame, toFrame, options) && out.flush();
}

bool writeMotionCsv(int fd, Body& body, const BodyMotion& motion, int fromFrame, int toFrame,
                    const MotionCsvOptions& options)
{
    return writeMotionCsv(fdSink(fd), body, motion, fromFrame, toFrame, options);
}

bool writeDenseMotion(const CsvSink& sink, const Body& body, const DenseMotion& m)
{
    const int nJ = body.numJoints();
    const int nF = m.numFrames();
    const int nC = static_cast<int>(m.contactLinks.size());
    const int nE = static_cast<int>(m.extraNames.size());
    if (m.numJoints() != nJ || m.jointValues.cols() != nF || static_cast<int>(m.rootPositions.size()) != nF ||
        static_cast<int>(m.rootQuaternions.size()) != nF || static_cast<int>(m.contacts.size()) != nC ||
        m.extraValues.rows() != nE || (nE > 0 && m.extraValues.cols() != nF) ||
        (m.hasDesiredZmp && static_cast<int>(m.desiredZmp.size()) != nF)) {
        return false;
    }
    for (const auto& c : m.contacts) {
        if (static_cast<int>(c.size()) != nF) return false;
    }
    std::string header;
    appendCoreHeader(header, body, m.contactLinks, m.hasDesiredZmp);
    for (const std::string& name : m.extraNames) header += "," + csv::field(name);
    header += '\n';
    const std::size_t numColumns = 8 + static_cast<std::size_t>(nJ + nC + nE) + 2;
    RowBuffer buffer(sink, numColumns * (csv::maxNumberLength + 1) + 2);
    if (!buffer.append(header)) return false;
    for (int f = 0; f < nF; ++f) {
        if (!buffer.reserveRow()) return false;
        const std::size_t sf = static_cast<std::size_t>(f);
        char* p = csv::putNumber(buffer.cursor(), m.times[sf]);
        for (int i = 0; i < 3; ++i) p = put(p, m.rootPositions[sf][i]);
        for (int i = 0; i < 4; ++i) p = put(p, m.rootQuaternions[sf][i]);
        for (int j = 0; j < nJ; ++j) p = put(p, m.jointValues(j, f));
        for (int c = 0; c < nC; ++c) p = putFlag(p, m.contacts[static_cast<std::size_t>(c)][sf] != 0);
        if (m.hasDesiredZmp) {
            p = put(p, m.desiredZmp[sf].x());
            p = put(p, m.desiredZmp[sf].y());
        }
        for (int e = 0; e < nE; ++e) p = put(p, m.extraValues(e, f));
        *p++ = '\n';
        buffer.advance(p);
    }
    return buffer.flush();
}

bool writeDenseMotion(std::ostream& out, const Body& body, const DenseMotion& motion)
{
    return writeDenseMotion(ostreamSink(out), body, motion) && out.flush();
}

}  // namespace vlm
