#pragma once
// What a batch says while it runs, on standard error, for both batches: on a terminal one line
// redrawn (at most ten times a second) with a bar, the clips done, the failures, the rate and
// the time left; on a pipe or a file a line of the same at most every kPipeInterval seconds;
// a failed clip's reason on a line of its own as it comes; with quiet only those. The caller
// writes the texts it returns; the clock is passed in, so that tests drive it by hand.
#include <cstddef>
#include <functional>
#include <string>
#include "job/DatasetTable.h"

namespace vlm::apps {

class BatchProgress {
public:
    using Clock = std::function<double()>; // [s], never going back
    static constexpr double kPipeInterval = 5.0;     // [s] between two lines on a pipe
    static constexpr double kTerminalInterval = 0.1; // [s] between two redraws of the bar

    BatchProgress(std::size_t total, bool terminal, bool quiet, Clock clock = steadySeconds);

    // One clip done: what to write now (may be empty).
    std::string clip(ClipState state, int frames, const std::string& error);
    // The batch done: what is left to write (the bar's line ended).
    std::string finish();

    // The monotonic clock of the machine [s].
    static double steadySeconds();

private:
    std::string line() const;

    std::size_t total_, done_ = 0, failed_ = 0;
    long long frames_ = 0;
    bool terminal_, quiet_;
    Clock clock_;
    double start_, last_;
    bool drawn_ = false;
};

}  // namespace vlm::apps
