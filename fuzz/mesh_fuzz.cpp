// libFuzzer target: reads the input as a mesh file and embeds it as a report does
// (see MeshFuzzHarness.h), and aborts when a property that must hold does not; the sanitizers
// abort on any report of their own.
#include <cstdio>
#include <cstdlib>
#include "fuzz/MeshFuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string failure = vlm::fuzz::runMeshCase(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "mesh_fuzz: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
