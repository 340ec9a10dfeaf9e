#include "host/FrameShares.h"
#include <algorithm>
#include <thread>
#include <vector>

namespace vlm {

FrameShares splitFrames(int first, int last, int maxThreads, int minFrames)
{
    FrameShares s;
    s.first = first;
    s.count = std::max(0, last - first + 1);
    s.shares = std::clamp(std::min(maxThreads, s.count / std::max(1, minFrames)), 1, 256);
    return s;
}

void runShares(const FrameShares& s, const std::function<void(int k)>& fn)
{
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(s.shares - 1));
    for (int k = 0; k + 1 < s.shares; ++k) threads.emplace_back(fn, k);
    fn(s.shares - 1);
    for (std::thread& t : threads) t.join();
}

}  // namespace vlm
