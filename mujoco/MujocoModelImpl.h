#pragma once
// What MujocoModel holds and what the library's sources share; not installed.
#include <array>
#include <stdexcept>
#include <string>
#include <vector>
#include <mujoco/mujoco.h>
#include "mujoco/MujocoCheck.h"

namespace vlm::mujoco {

struct MujocoModel::Impl {
    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl();
    void clear();

    BodyPtr body;                  // the host model, posed by the checks
    mjModel* model = nullptr;      // as compiled; simulations work on copies
    // A copy for inverse dynamics, its constraints disabled (its gravity set by each check), and
    // its data.
    mjModel* idModel = nullptr;
    mjData* idData = nullptr;
    std::string mjcf;
    // Per host joint: its coordinate's index in qpos and its velocity's in qvel (joint i is
    // MuJoCo joint i + 1, body i + 1 is host link i).
    std::vector<int> jointQpos;
    std::vector<int> jointDof;
    std::vector<Sole> soles;       // the contact geometry's soles, one per link at most
    std::vector<int> soleOfLink;   // per host link: its entry in soles, −1 for none
};

// MuJoCo body of host link `linkIndex`.
inline int engineBody(int linkIndex) { return linkIndex + 1; }

// MuJoCo's errors, thrown from its error handler while an EngineMessages is alive (its
// default handler would end the process).
struct VLM_MUJOCO_EXPORT EngineError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// While alive, MuJoCo's warnings on this thread are counted here (none reaches standard output
// or MuJoCo's log file) and its errors are thrown as EngineError. Installs the handlers on
// first use. Scopes nest: the innermost counts.
class VLM_MUJOCO_EXPORT EngineMessages {
public:
    EngineMessages();
    ~EngineMessages();
    EngineMessages(const EngineMessages&) = delete;
    EngineMessages& operator=(const EngineMessages&) = delete;

    void add(const char* message);
    int count() const { return count_; }
    const std::string& first() const { return first_; }

private:
    EngineMessages* previous_ = nullptr;
    int count_ = 0;
    std::string first_;
};

// MuJoCo's own message without its line breaks and trailing blanks, on one line.
std::string oneLine(const std::string& message);

// The warnings of a run: those the handler saw, plus the repeats MuJoCo counted in `d` without
// passing them on (it passes on the first of each kind).
void countDataWarnings(const mjData* d, const EngineMessages& messages, int& count, std::string& first);

// MuJoCo coordinates of the host body's current state: qpos, and qvel and qacc when given. The
// free joint's are the root's position, its attitude as a unit quaternion (w, x, y, z), its
// world velocity and acceleration, and its angular velocity and acceleration in its own frame
// (Rᵀ·ω, d/dt(Rᵀ·ω) = Rᵀ·ω̇); then each joint's value, velocity, acceleration.
void engineState(const MujocoModel::Impl& m, const Body& body, mjtNum* qpos, mjtNum* qvel, mjtNum* qacc);

// The corners of a sole's outline, link coordinates [m].
inline SoleCorners soleCorners(const Sole& sole) { return sole.corners(); }
inline bool hasSize(const Sole& sole) { return sole.hasSize(); }

// Whether frames first … last of the motion hold finite joint values (the first numJoints) and
// root poses; the first frame that does not in *frame.
bool motionIsFinite(const BodyMotion& motion, int numJoints, int first, int last, int* frame);

// The time frame f is looked up at in `contacts`.
double contactTime(const ContactSchedule& contacts, int f, double frameRate);

}  // namespace vlm::mujoco
