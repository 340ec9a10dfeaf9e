#include "host/FrameShares.h"
#include <algorithm>
#include <thread>
#include <vector>

namespace vlm {

int machineThreads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

FrameShares splitFrames(int first, int last, int maxThreads, int minFrames)
{
    FrameShares s;
    s.first = first;
    s.count = std::max(0, last - first + 1);
    s.shares = std::clamp(std::min(maxThreads, s.count / std::max(1, minFrames)), 1, 256);
    return s;
}

void runShares(const FrameShares& s, const std::function<void(int k)>& fn) { runTasks(s.shares, fn); }

void runTasks(int n, const std::function<void(int k)>& fn)
{
    if (n < 1) return;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(n - 1));
    for (int k = 0; k + 1 < n; ++k) threads.emplace_back(fn, k);
    fn(n - 1);
    for (std::thread& t : threads) t.join();
}

}  // namespace vlm
