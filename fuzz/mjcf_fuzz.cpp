// libFuzzer target: reads the input as a robot file through the robot entry point, MJCF
// first (see LoaderFuzzHarness.h), and aborts when a property that must hold does not; the
// sanitizers abort on any report of their own.
#include <cstdio>
#include <cstdlib>
#include "fuzz/LoaderFuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string failure = vlm::fuzz::runMjcfCase(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "mjcf_fuzz: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
