#pragma once
// Counts heap allocations made anywhere in this executable and the libraries it loads, so a
// benchmark can report how many allocations one run of the measured code makes.
#include <cstdint>

namespace vlm::bench {

// Number of heap allocations since the program started: every call of a global operator
// new (plain, array, aligned, nothrow) and of malloc, calloc and realloc, which Eigen's
// dynamic matrices and C code use instead of operator new.
std::uint64_t allocationCount();

// False in a sanitizer build, whose runtime owns the allocation functions: nothing is counted
// there and allocationCount() stays 0.
bool isAllocationCountingEnabled();

}  // namespace vlm::bench
