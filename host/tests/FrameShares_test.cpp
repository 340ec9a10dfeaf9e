// Shares run by runTasks: every task once, each on a thread of its own, also when calls come
// from several threads at once or from inside a task (the kept threads are then taken), and an
// exception from any task passed on after the others are done.
#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include "host/FrameShares.h"

namespace vlm {
namespace {

// n tasks: each index once, on n distinct threads, the last on the calling thread.
void expectEveryTaskOnce(int n)
{
    std::mutex m;
    std::vector<int> runs(static_cast<std::size_t>(n), 0);
    std::set<std::thread::id> threads;
    std::thread::id last;
    runTasks(n, [&](int k) {
        std::lock_guard<std::mutex> lock(m);
        ++runs[static_cast<std::size_t>(k)];
        threads.insert(std::this_thread::get_id());
        if (k == n - 1) last = std::this_thread::get_id();
    });
    for (int k = 0; k < n; ++k) EXPECT_EQ(runs[static_cast<std::size_t>(k)], 1) << "task " << k << " of " << n;
    EXPECT_EQ(static_cast<int>(threads.size()), n);
    EXPECT_EQ(last, std::this_thread::get_id());
}

TEST(FrameSharesTest, EveryTaskRunsOnceOnAThreadOfItsOwn)
{
    // Growing, shrinking and growing again: the kept threads serve rounds of any size.
    for (int n : {1, 2, 7, 3, 16, 1, 9}) expectEveryTaskOnce(n);
}

TEST(FrameSharesTest, CallsFromSeveralThreadsAndFromInsideATaskAllRun)
{
    std::atomic<int> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                runTasks(6, [&](int k) {
                    total += 1;
                    // A call from inside a task: 3 more.
                    if (k == 2) runTasks(3, [&](int) { total += 1; });
                });
            }
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(total.load(), 4 * 50 * (6 + 3));
}

// A share that throws (a failed allocation), on a kept thread or on the caller's, or on threads
// of a call's own (from inside a task): the exception reaches the caller once the other shares
// are done, and the threads serve the next call.
TEST(FrameSharesTest, AnyShareExceptionComesAfterTheOthersAreDone)
{
    for (const bool nested : {false, true}) {
        for (const int thrower : {0, 2, 4}) {
            SCOPED_TRACE(std::string(nested ? "from inside a task" : "kept threads") + ", share " +
                         std::to_string(thrower));
            std::atomic<int> done{0};
            auto call = [&] {
                runTasks(5, [&](int k) {
                    if (k == thrower) throw std::bad_alloc();
                    std::this_thread::yield();
                    ++done;
                });
            };
            if (nested) {
                bool caught = false;
                runTasks(2, [&](int k) {
                    if (k != 1) return;
                    try {
                        call();
                    } catch (const std::bad_alloc&) {
                        caught = true;
                    }
                });
                EXPECT_TRUE(caught);
            } else {
                EXPECT_THROW(call(), std::bad_alloc);
            }
            EXPECT_EQ(done.load(), 4);
            expectEveryTaskOnce(5);
        }
    }
}

TEST(FrameSharesTest, FramesAreSplitIntoSharesOfTheMinimumSize)
{
    const FrameShares s = splitFrames(10, 109, 8, 30);
    EXPECT_EQ(s.shares, 3);
    EXPECT_EQ(s.begin(0), 10);
    EXPECT_EQ(s.end(2), 109);
    for (int k = 0; k + 1 < s.shares; ++k) EXPECT_EQ(s.end(k) + 1, s.begin(k + 1));
    EXPECT_EQ(splitFrames(0, 10, 8, 30).shares, 1);
    EXPECT_EQ(splitFrames(0, -1, 8, 1).shares, 1);
}

}  // namespace
}  // namespace vlm
