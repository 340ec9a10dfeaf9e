#include "host/FrameShares.h"
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vlm {

namespace {

// Threads kept for runTasks from one call to the next: starting a thread costs this guest
// about 0.3 ms, as much as thousands of frames of work. One call at a time uses them; a call
// made while they are taken (from another thread, or from inside a task) starts threads of its
// own. Idle threads wait on a condition variable and take no processor time.
class TaskThreads {
public:
    static TaskThreads& instance()
    {
        static TaskThreads threads;
        return threads;
    }

    // fn(0) … fn(n − 2) on n − 1 of the kept threads, fn(n − 1) on the calling thread; false
    // (and nothing run) when the threads are taken.
    bool run(int n, const std::function<void(int k)>& fn)
    {
        std::unique_lock<std::mutex> use(inUse_, std::try_to_lock);
        if (!use.owns_lock()) return false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            while (static_cast<int>(threads_.size()) < n - 1) {
                const int index = static_cast<int>(threads_.size());
                try {
                    threads_.emplace_back([this, index] { serve(index); });
                } catch (const std::system_error&) {
                    return false; // no more threads to be had: the caller starts its own or runs alone
                }
            }
            fn_ = &fn;
            tasks_ = n - 1;
            pending_ = n - 1;
            ++round_;
        }
        wake_.notify_all();
        std::exception_ptr error;
        try {
            fn(n - 1);
        } catch (...) {
            error = std::current_exception(); // rethrown once the others are done with fn
        }
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
        fn_ = nullptr;
        lock.unlock();
        if (error) std::rethrow_exception(error);
        return true;
    }

    ~TaskThreads()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

private:
    TaskThreads() = default;

    // Thread `index` runs task `index` of every round that has that many tasks.
    void serve(int index)
    {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || round_ != seen; });
            if (stop_) return;
            seen = round_;
            if (index >= tasks_) continue;
            const std::function<void(int k)>& fn = *fn_;
            lock.unlock();
            fn(index);
            lock.lock();
            if (--pending_ == 0) done_.notify_one();
        }
    }

    std::mutex inUse_; // held by the call the threads run for
    std::mutex mutex_; // guards everything below
    std::condition_variable wake_, done_;
    std::vector<std::thread> threads_;
    const std::function<void(int k)>* fn_ = nullptr;
    int tasks_ = 0, pending_ = 0;
    std::uint64_t round_ = 0;
    bool stop_ = false;
};

}  // namespace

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
    if (n == 1) {
        fn(0);
        return;
    }
    // The first exception of any task (a failed allocation) is passed on once every task has
    // returned: one that left a thread of its own would end the process.
    std::mutex errorMutex;
    std::exception_ptr error;
    const std::function<void(int k)> task = [&fn, &errorMutex, &error](int k) {
        try {
            fn(k);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(errorMutex);
            if (!error) error = std::current_exception();
        }
    };
    if (!TaskThreads::instance().run(n, task)) {
        std::vector<std::thread> threads;
        threads.reserve(static_cast<std::size_t>(n - 1));
        for (int k = 0; k + 1 < n; ++k) {
            try {
                threads.emplace_back(task, k);
            } catch (const std::system_error&) {
                task(k); // no thread to be had: on the calling thread
            }
        }
        task(n - 1);
        for (std::thread& t : threads) t.join();
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace vlm
