// libFuzzer target: runs the waist balancer on a pose provider, a motion and parameters
// decoded from the input (see FuzzHarness.h) and aborts when a property that must hold after
// every run does not; the sanitizers abort on any report of their own.
#include <cstdio>
#include <cstdlib>
#include "fuzz/FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const vlm::fuzz::CaseResult r = vlm::fuzz::runCase(data, size);
    if (!r.failure.empty()) {
        std::fprintf(stderr, "balancer_fuzz: %s\n", r.failure.c_str());
        std::abort();
    }
    return 0;
}
