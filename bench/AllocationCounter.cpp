// Replaces the global allocation functions of the benchmark executable by ones that count
// every call. The executable's definitions win at dynamic link time, so the host's shared
// libraries allocate through them too. operator new and the malloc family both count once
// and then allocate from the C library's allocator directly (its __libc_ entry points), so
// an operator new is not counted a second time as a malloc; free and delete are the C
// library's.
#include "bench/AllocationCounter.h"

#ifdef VLM_BENCH_NO_ALLOCATION_COUNT

namespace vlm::bench {

std::uint64_t allocationCount() { return 0; }
bool isAllocationCountingEnabled() { return false; }

}  // namespace vlm::bench

#else

#include <atomic>
#include <cstdlib>
#include <new>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<std::uint64_t> numAllocations{0};

inline void count() { numAllocations.fetch_add(1, std::memory_order_relaxed); }

void* countedNew(std::size_t size)
{
    count();
    if (void* p = __libc_malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* countedNewAligned(std::size_t size, std::align_val_t alignment)
{
    count();
    if (void* p = __libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace

namespace vlm::bench {

std::uint64_t allocationCount() { return numAllocations.load(std::memory_order_relaxed); }
bool isAllocationCountingEnabled() { return true; }

}  // namespace vlm::bench

extern "C" {
void* malloc(std::size_t size)
{
    count();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size)
{
    count();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size)
{
    count();
    return __libc_realloc(p, size);
}
}

void* operator new(std::size_t size) { return countedNew(size); }
void* operator new[](std::size_t size) { return countedNew(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    count();
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    count();
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t a) { return countedNewAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return countedNewAligned(size, a); }

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#endif  // VLM_BENCH_NO_ALLOCATION_COUNT
