#pragma once
// A long run of frames shared out among threads: consecutive shares of nearly equal size, each
// of at least a minimum number of frames (so that a short run stays on the calling thread),
// run side by side, the last share on the calling thread. Whoever poses a robot in a share
// poses its own copy of the body (Body::clone).
#include <functional>
#include "host/Export.h"

namespace vlm {

struct FrameShares {
    int first = 0;  // first frame
    int count = 0;  // frames in all
    int shares = 1; // 1 when the frames stay on one thread

    int begin(int k) const { return first + static_cast<int>(static_cast<long long>(count) * k / shares); }
    int end(int k) const { return begin(k + 1) - 1; } // last frame of share k
};

// The threads the machine runs at once (at least 1): what "every core" means wherever a
// count of threads may be 0.
VLM_HOST_EXPORT int machineThreads();
// numThreads, or machineThreads() where it is 0 or less.
inline int threadsOrMachine(int numThreads) { return numThreads > 0 ? numThreads : machineThreads(); }

// Frames first … last in at most maxThreads shares of at least minFrames frames each.
VLM_HOST_EXPORT FrameShares splitFrames(int first, int last, int maxThreads, int minFrames);

// Calls fn(k) for every share k, share shares − 1 on the calling thread and each other on a
// thread of its own, and returns when all have returned. The threads are kept from call to call
// (starting one costs as much as thousands of frames); a call made while another uses them, or
// from inside a share, starts threads of its own (or runs the share itself when no thread can be
// started). The first exception a share threw on any thread (std::bad_alloc) is then thrown on
// the calling thread.
VLM_HOST_EXPORT void runShares(const FrameShares& shares, const std::function<void(int k)>& fn);
// The same for n tasks k = 0 … n − 1 (shares whose bounds the caller keeps).
VLM_HOST_EXPORT void runTasks(int n, const std::function<void(int k)>& fn);

}  // namespace vlm
