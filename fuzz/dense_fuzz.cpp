// libFuzzer target: reads the input as a dense CSV motion (format A or B) for the sample
// humanoid and seeks its pose provider (see DenseFuzzHarness.h); aborts when a property that
// must hold does not. The sanitizers abort on any report of their own.
#include <cstdio>
#include <cstdlib>
#include "fuzz/DenseFuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string failure = vlm::fuzz::runDenseCase(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "dense_fuzz: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
