#include "host/trajectory/ContactPhases.h"
#include <algorithm>
#include <cmath>

namespace vlm {

namespace {

// Runs of equal flags shorter than minDuration [s] set to `to`, where they lie between runs of `to`.
void filterRuns(std::vector<char>& flags, const std::vector<double>& times, char value, double minDuration,
                bool interiorOnly)
{
    const int n = static_cast<int>(flags.size());
    int i = 0;
    while (i < n) {
        if (flags[static_cast<std::size_t>(i)] != value) {
            ++i;
            continue;
        }
        int j = i;
        while (j + 1 < n && flags[static_cast<std::size_t>(j) + 1] == value) ++j;
        // A run's duration counts the half frames on both sides of it.
        const double before = i > 0 ? 0.5 * (times[static_cast<std::size_t>(i)] - times[static_cast<std::size_t>(i) - 1]) : 0.0;
        const double after = j + 1 < n ? 0.5 * (times[static_cast<std::size_t>(j) + 1] - times[static_cast<std::size_t>(j)]) : 0.0;
        const double duration = times[static_cast<std::size_t>(j)] - times[static_cast<std::size_t>(i)] + before + after;
        const bool interior = i > 0 && j + 1 < n;
        if (duration < minDuration && (interior || !interiorOnly)) {
            for (int k = i; k <= j; ++k) flags[static_cast<std::size_t>(k)] = value ? 0 : 1;
        }
        i = j + 1;
    }
}

double smoothStep(double u)
{
    u = std::clamp(u, 0.0, 1.0);
    return u * u * u * (10.0 + u * (-15.0 + 6.0 * u));
}

}  // namespace

std::vector<char> inferContacts(const std::vector<double>& times, const std::vector<Vector3>& soleCentres,
                                double floorHeight, const ContactOptions& o)
{
    const int n = static_cast<int>(times.size());
    std::vector<char> flags(static_cast<std::size_t>(n), 0);
    if (n == 0 || static_cast<int>(soleCentres.size()) != n) return flags;
    auto at = [&](int i) -> const Vector3& { return soleCentres[static_cast<std::size_t>(i)]; };
    auto time = [&](int i) { return times[static_cast<std::size_t>(i)]; };
    int lo = 0, hi = 0;
    for (int i = 0; i < n; ++i) {
        // The window: frames within speedWindow / 2 of frame i, at least one on a side.
        while (lo < i && time(i) - time(lo) > 0.5 * o.speedWindow) ++lo;
        if (hi < i) hi = i;
        while (hi + 1 < n && time(hi + 1) - time(i) <= 0.5 * o.speedWindow) ++hi;
        const int a = lo < i ? lo : std::max(0, i - 1);
        const int b = hi > i ? hi : std::min(n - 1, i + 1);
        const double speed = b > a ? (at(b) - at(a)).norm() / (time(b) - time(a)) : 0.0;
        flags[static_cast<std::size_t>(i)] = at(i).z() - floorHeight < o.heightThreshold && speed < o.speedThreshold;
    }
    filterRuns(flags, times, 0, o.minPhaseDuration, true);
    filterRuns(flags, times, 1, o.minPhaseDuration, false);

    // Ends of each phase to where the sole leaves (reaches) the phase's floor level.
    std::vector<double> heights;
    for (const ContactPhase& ph : contactPhases(flags)) {
        heights.clear();
        for (int i = ph.first; i <= ph.last; ++i) heights.push_back(at(i).z());
        std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2), heights.end());
        const double level = heights[heights.size() / 2] + o.edgeTolerance;
        int first = ph.first, last = ph.last;
        while (first < last && at(first).z() > level) ++first;
        while (last > first && at(last).z() > level) --last;
        while (first > 0 && !flags[static_cast<std::size_t>(first) - 1] && at(first - 1).z() <= level &&
               (at(first - 1) - at(first)).head<2>().norm() <= o.edgeTolerance) {
            --first;
        }
        while (last + 1 < n && !flags[static_cast<std::size_t>(last) + 1] && at(last + 1).z() <= level &&
               (at(last + 1) - at(last)).head<2>().norm() <= o.edgeTolerance) {
            ++last;
        }
        for (int i = ph.first; i <= ph.last; ++i) flags[static_cast<std::size_t>(i)] = 0;
        for (int i = first; i <= last; ++i) flags[static_cast<std::size_t>(i)] = 1;
    }
    return flags;
}

std::vector<ContactPhase> contactPhases(const std::vector<char>& flags)
{
    std::vector<ContactPhase> phases;
    const int n = static_cast<int>(flags.size());
    for (int i = 0; i < n; ++i) {
        if (!flags[static_cast<std::size_t>(i)]) continue;
        ContactPhase ph;
        ph.first = i;
        while (i + 1 < n && flags[static_cast<std::size_t>(i) + 1]) ++i;
        ph.last = i;
        phases.push_back(ph);
    }
    return phases;
}

bool SupportSchedule::init(const std::vector<double>& times, const std::vector<int>& feet,
                           const std::vector<std::vector<char>>& flags,
                           const std::vector<std::vector<Vector3>>& soleCentres, int* flightFirst,
                           int* flightLast)
{
    knots_.clear();
    const int n = static_cast<int>(times.size());
    const int nF = static_cast<int>(feet.size());
    auto count = [&](int f) {
        int c = 0;
        for (int k = 0; k < nF; ++k) c += flags[static_cast<std::size_t>(k)][static_cast<std::size_t>(f)] != 0;
        return c;
    };
    for (int f = 0; f < n; ++f) {
        if (count(f) > 0) continue;
        int g = f;
        while (g + 1 < n && count(g + 1) == 0) ++g;
        if (flightFirst) *flightFirst = f;
        if (flightLast) *flightLast = g;
        return false;
    }
    if (n == 0) return false;
    auto midpoint = [&](int f) {
        Vector3 s = Vector3::Zero();
        int first = -1;
        for (int k = 0; k < nF; ++k) {
            if (!flags[static_cast<std::size_t>(k)][static_cast<std::size_t>(f)]) continue;
            s += soleCentres[static_cast<std::size_t>(k)][static_cast<std::size_t>(f)];
            if (first < 0) first = k;
        }
        return Knot{times[static_cast<std::size_t>(f)], s / count(f), feet[static_cast<std::size_t>(first)]};
    };
    // Runs of frames with the same contacts: single support gives a knot at both ends.
    bool anySingle = false;
    for (int f = 0; f < n;) {
        int g = f;
        auto same = [&](int a, int b) {
            for (int k = 0; k < nF; ++k) {
                if ((flags[static_cast<std::size_t>(k)][static_cast<std::size_t>(a)] != 0) !=
                    (flags[static_cast<std::size_t>(k)][static_cast<std::size_t>(b)] != 0)) {
                    return false;
                }
            }
            return true;
        };
        while (g + 1 < n && same(f, g + 1)) ++g;
        if (count(f) == 1) {
            int k = 0;
            while (!flags[static_cast<std::size_t>(k)][static_cast<std::size_t>(f)]) ++k;
            const int foot = feet[static_cast<std::size_t>(k)];
            knots_.push_back({times[static_cast<std::size_t>(f)], soleCentres[static_cast<std::size_t>(k)][static_cast<std::size_t>(f)], foot});
            knots_.push_back({times[static_cast<std::size_t>(g)], soleCentres[static_cast<std::size_t>(k)][static_cast<std::size_t>(g)], foot});
            anySingle = true;
        } else if (f == 0 || g == n - 1) {
            // Standing at an end: the midpoint of the soles at the motion's first (last) frame.
            if (f == 0) knots_.push_back(midpoint(0));
            if (g == n - 1) knots_.push_back(midpoint(n - 1));
        }
        f = g + 1;
    }
    (void)anySingle;
    // Knots at equal times (a one-frame run) keep the first.
    std::vector<Knot> unique;
    for (const Knot& k : knots_) {
        if (!unique.empty() && !(k.time > unique.back().time)) continue;
        unique.push_back(k);
    }
    knots_.swap(unique);
    return true;
}

int SupportSchedule::segmentAt(double t) const
{
    // The last knot at or before t.
    const auto it = std::upper_bound(knots_.begin(), knots_.end(), t,
                                     [](double x, const Knot& k) { return x < k.time; });
    return static_cast<int>(it - knots_.begin()) - 1;
}

Vector3 SupportSchedule::zmpAt(double t) const
{
    if (knots_.empty()) return Vector3::Zero();
    const int k = segmentAt(t);
    if (k < 0) return knots_.front().zmp;
    if (k + 1 >= static_cast<int>(knots_.size())) return knots_.back().zmp;
    const Knot& a = knots_[static_cast<std::size_t>(k)];
    const Knot& b = knots_[static_cast<std::size_t>(k) + 1];
    return a.zmp + smoothStep((t - a.time) / (b.time - a.time)) * (b.zmp - a.zmp);
}

int SupportSchedule::baseLinkAt(double t) const
{
    if (knots_.empty()) return -1;
    const int k = segmentAt(t);
    if (k < 0) return knots_.front().baseLink;
    if (k + 1 >= static_cast<int>(knots_.size())) return knots_.back().baseLink;
    const Knot& a = knots_[static_cast<std::size_t>(k)];
    const Knot& b = knots_[static_cast<std::size_t>(k) + 1];
    return t < 0.5 * (a.time + b.time) ? a.baseLink : b.baseLink;
}

}  // namespace vlm
