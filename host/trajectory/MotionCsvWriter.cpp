#include "host/trajectory/MotionCsvWriter.h"
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>
#include "host/FrameShares.h"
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

// Worker threads that live for one write: start() has each of them call work(part) once with
// its own part; wait() returns when all have returned. What the calling thread wrote before
// start() is seen by the workers, what they wrote by the calling thread after wait().
class Crew {
public:
    Crew(int parts, std::function<void(int part)> work) : parts_(parts), work_(std::move(work))
    {
        threads_.reserve(static_cast<std::size_t>(parts));
        try {
            for (int p = 0; p < parts; ++p) threads_.emplace_back([this, p] { run(p); });
        } catch (...) {
            stop();
            throw;
        }
    }
    ~Crew() { stop(); }
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    void start()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++round_;
            remaining_ = parts_;
        }
        started_.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [this] { return remaining_ == 0; });
    }

private:
    void run(int part)
    {
        long seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                started_.wait(lock, [&] { return stopping_ || round_ != seen; });
                if (stopping_) return;
                seen = round_;
            }
            work_(part);
            const std::lock_guard<std::mutex> lock(mutex_);
            if (--remaining_ == 0) finished_.notify_one();
        }
    }
    // After the last wait(): no round is running.
    void stop()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        started_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

    const int parts_;
    const std::function<void(int)> work_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable started_, finished_;
    long round_ = 0;
    int remaining_ = 0;
    bool stopping_ = false;
};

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
    appendCoreHeader(header, body, options.contactLinks, options.desiredZmpProvider || options.desiredZmp);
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

    const bool hasDesired = options.desiredZmpProvider || options.desiredZmp;
    // Where each group of columns starts in a row.
    const int colContacts = 8 + nJ, colDesired = colContacts + nC;
    const int colDerived = colDesired + (hasDesired ? 2 : 0), colSe3 = colDerived + 11;
    const int colCarried = colSe3 + (options.se3 ? 7 * nL : 0);
    const int numColumns = colCarried + static_cast<int>(carried.size());
    if (!sink(header.data(), header.size())) return false;

    // Blocks of frames. The columns that come from the caller (contacts, desired ZMP, carried
    // columns) are gathered on the calling thread, frame after frame; the rest of each row (the
    // body posed at the frame, CM, attitudes) and its text are made by worker threads, each
    // with its own copy of the body, while the calling thread hands the previous block's text
    // to the sink and gathers the next block. The workers live for the whole write and take a
    // block's chunks of rows one after another, so that a worker the machine holds up delays
    // the block by one chunk at most. A short motion is written by the calling thread alone,
    // posing `body`. Each row's numbers are made and formatted at once, from one row of
    // scratch per thread. Everything is allocated here, before the first row.
    constexpr int minFramesPerWorker = 512;  // below that, starting a thread costs more than it gives
    constexpr int framesPerWorker = 512;     // a block's rows per worker
    constexpr int framesPerChunk = 64;       // the rows a worker takes at a time
    constexpr int framesAlone = 2048;        // a block's rows without workers
    const std::size_t maxRow = static_cast<std::size_t>(numColumns) * (csv::maxNumberLength + 1) + 1;
    const int numFrames = toFrame - fromFrame + 1;
    const int wanted = threadsOrMachine(options.threads);
    const int numWorkers = wanted <= 1 ? 0 : std::clamp(std::min(wanted, numFrames / minFramesPerWorker), 0, 64);
    std::vector<BodyPtr> bodies;
    for (int k = 0; k < numWorkers; ++k) {
        bodies.push_back(body.clone());
        if (!bodies.back()) bodies.clear();
        if (bodies.empty()) break;
    }
    const int numParts = std::max(1, static_cast<int>(bodies.size()));
    const int blockFrames = std::min(bodies.empty() ? framesAlone : framesPerWorker * numParts, numFrames);
    const int chunkFrames = bodies.empty() ? blockFrames : framesPerChunk;
    const int maxChunks = (blockFrames + chunkFrames - 1) / chunkFrames;
    // The caller's columns of a row, in this order: contacts, desired ZMP, carried columns.
    const int numDesired = hasDesired ? 2 : 0;
    const int numGiven = nC + numDesired + static_cast<int>(carried.size());
    struct Block {
        int first = 0, rows = 0;
        std::vector<double> given; // numGiven per row
        // Chunk c's rows from maxRow · c · chunkFrames on. Left uninitialised: megabytes that
        // the calling thread would otherwise fill with zeros, and whose pages the workers
        // touch first.
        std::unique_ptr<char[]> text;
        std::vector<char*> ends;        // the end of each chunk's text
        std::atomic<int> nextChunk{0};  // the next chunk a worker takes
        int chunks = 0;
    };
    Block blocks[3]; // one given to the sink, one being made, one being gathered
    for (Block& b : blocks) {
        b.given.resize(static_cast<std::size_t>(numGiven) * static_cast<std::size_t>(blockFrames));
        b.text.reset(new char[maxRow * static_cast<std::size_t>(blockFrames)]);
        b.ends.resize(static_cast<std::size_t>(maxChunks));
        if (bodies.empty()) break; // one block is enough without workers
    }
    std::vector<std::vector<double>> rowValues(static_cast<std::size_t>(numParts),
                                               std::vector<double>(static_cast<std::size_t>(numColumns)));

    const Vector3SeqPtr relZmp = motion.relativeZmpSeq();
    std::unique_ptr<CarrySampler> sampler = options.carry ? std::make_unique<CarrySampler>(*options.carry) : nullptr;
    const double rate = motion.frameRate();

    // The caller's columns of rows 0 … b.rows − 1; false when a row has no desired ZMP.
    auto gather = [&](Block& b) {
        for (int r = 0; r < b.rows; ++r) {
            const int f = b.first + r;
            const double t = f / rate;
            double* g = b.given.data() + static_cast<std::ptrdiff_t>(r) * numGiven;
            for (int c = 0; c < nC; ++c) g[c] = options.isContact(c, t) ? 1.0 : 0.0;
            if (hasDesired) {
                const int i = f - options.desiredZmpFirstFrame;
                if (options.desiredZmp && i >= 0 && i < options.desiredZmpNumFrames) {
                    g[nC] = options.desiredZmp[i].x();
                    g[nC + 1] = options.desiredZmp[i].y();
                } else {
                    if (!options.desiredZmpProvider) return false;
                    options.desiredZmpProvider->seek(t);
                    const boost::optional<Vector3> z = options.desiredZmpProvider->zmp();
                    if (!z) return false;
                    g[nC] = z->x();
                    g[nC + 1] = z->y();
                }
            }
            for (std::size_t k = 0; k < carried.size(); ++k) {
                g[nC + numDesired + static_cast<int>(k)] = sampler->at(carried[k], t);
            }
        }
        return true;
    };
    // Chunk c of the block, with the body and the row of scratch of thread `part`: each of its
    // rows posed, its numbers made and formatted.
    auto poseAndFormat = [&](Block& b, int c, Body& posed, int part) {
        const int a = c * chunkFrames, e = std::min(a + chunkFrames, b.rows);
        Link* root = posed.rootLink();
        double* const row = rowValues[static_cast<std::size_t>(part)].data();
        char* p = b.text.get() + maxRow * static_cast<std::size_t>(a);
        for (int r = a; r < e; ++r) {
            const int f = b.first + r;
            const Affine3& T = motion.linkPositionSeq().at(f, 0);
            root->position = T.translation();
            root->attitude = T.linear();
            for (int j = 0; j < nJ; ++j) posed.joint(j)->jointValue = motion.jointValueSeq().at(f, j);
            posed.calcForwardKinematics();
            const Vector3 cm = posed.calcCM();

            double* v = row;
            *v++ = f / rate;
            for (int i = 0; i < 3; ++i) *v++ = root->position[i];
            Eigen::Quaterniond q(root->attitude);
            if (q.w() < 0.0) q.coeffs() = -q.coeffs();
            for (int i = 0; i < 4; ++i) *v++ = q.coeffs()[i]; // x, y, z, w
            for (int j = 0; j < nJ; ++j) *v++ = motion.jointValueSeq().at(f, j);
            const double* g = b.given.data() + static_cast<std::ptrdiff_t>(r) * numGiven;
            std::copy(g, g + nC + numDesired, row + colContacts);
            std::copy(g + nC + numDesired, g + numGiven, row + colCarried);
            v = row + colDerived;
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
                    const Link* link = posed.link(l);
                    for (int i = 0; i < 3; ++i) *v++ = link->position[i];
                    Eigen::Quaterniond ql(link->attitude);
                    if (ql.w() < 0.0) ql.coeffs() = -ql.coeffs();
                    for (int i = 0; i < 4; ++i) *v++ = ql.coeffs()[i];
                }
            }
            p = csv::putNumber(p, row[0]);
            for (int k = 1; k < numColumns; ++k) p = put(p, row[k]);
            *p++ = '\n';
        }
        b.ends[static_cast<std::size_t>(c)] = p;
    };
    auto toSink = [&](const Block& b) {
        bool sunk = true;
        for (int c = 0; c < b.chunks && sunk; ++c) {
            const char* begin = b.text.get() + maxRow * static_cast<std::size_t>(c) * static_cast<std::size_t>(chunkFrames);
            sunk = sink(begin, static_cast<std::size_t>(b.ends[static_cast<std::size_t>(c)] - begin));
        }
        return sunk;
    };
    auto place = [&](Block& b, int first) {
        b.first = first;
        b.rows = std::min(blockFrames, toFrame - first + 1);
        b.chunks = (b.rows + chunkFrames - 1) / chunkFrames;
        b.nextChunk.store(0, std::memory_order_relaxed);
    };

    bool ok = true;
    if (bodies.empty()) {
        // The body's state, restored at the end.
        Link* root = body.rootLink();
        const Vector3 savedPosition = root->position;
        const Matrix3 savedAttitude = root->attitude;
        std::vector<double> savedJoints(static_cast<std::size_t>(nJ));
        for (int j = 0; j < nJ; ++j) savedJoints[static_cast<std::size_t>(j)] = body.joint(j)->jointValue;
        Block& b = blocks[0];
        for (int first = fromFrame; first <= toFrame && ok; first += blockFrames) {
            place(b, first);
            ok = gather(b);
            if (!ok) break;
            poseAndFormat(b, 0, body, 0); // one chunk
            ok = toSink(b);
        }
        root->position = savedPosition;
        root->attitude = savedAttitude;
        for (int j = 0; j < nJ; ++j) body.joint(j)->jointValue = savedJoints[static_cast<std::size_t>(j)];
        body.calcForwardKinematics();
        return ok;
    }
    // While the workers make block k, the calling thread hands block k − 1 to the sink and
    // gathers block k + 1.
    place(blocks[0], fromFrame);
    ok = gather(blocks[0]);
    Block* making = nullptr;  // the block the workers make
    Block* pending = nullptr; // made, not yet given to the sink
    Crew crew(numParts, [&](int part) {
        Block& b = *making;
        for (int c = b.nextChunk.fetch_add(1, std::memory_order_relaxed); c < b.chunks;
             c = b.nextChunk.fetch_add(1, std::memory_order_relaxed)) {
            poseAndFormat(b, c, *bodies[static_cast<std::size_t>(part)], part);
        }
    });
    for (int k = 0, first = fromFrame; first <= toFrame && ok; first += blockFrames, ++k) {
        making = &blocks[k % 3];
        crew.start();
        if (pending) ok = toSink(*pending);
        if (ok && first + blockFrames <= toFrame) {
            Block& next = blocks[(k + 1) % 3];
            place(next, first + blockFrames);
            ok = gather(next);
        }
        crew.wait();
        pending = making;
    }
    if (ok && pending) ok = toSink(*pending);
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
