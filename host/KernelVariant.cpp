#include "host/KernelVariant.h"
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace vlm {

namespace {

// −1 until the first kernel asks; then the variant's number, the same for every thread.
std::atomic<int> running{-1};

bool processorHas(KernelVariant v)
{
#if defined(VLM_KERNEL_DISPATCH) && VLM_KERNEL_DISPATCH
    __builtin_cpu_init();
    switch (v) {
    case KernelVariant::Baseline: return true;
    case KernelVariant::X86_64_V3: return __builtin_cpu_supports("x86-64-v3");
    case KernelVariant::X86_64_V4: return __builtin_cpu_supports("x86-64-v4");
    }
    return false;
#else
    return v == KernelVariant::Baseline;
#endif
}

}  // namespace

bool isKernelVariantAvailable(KernelVariant v) { return processorHas(v); }

KernelVariant widestKernelVariant()
{
    for (KernelVariant v : {KernelVariant::X86_64_V4, KernelVariant::X86_64_V3}) {
        if (processorHas(v)) return v;
    }
    return KernelVariant::Baseline;
}

KernelVariant chooseKernelVariant(const char* name)
{
    for (int i = 0; name && i < kNumKernelVariants; ++i) {
        const KernelVariant v = static_cast<KernelVariant>(i);
        if (std::strcmp(name, kernelVariantName(v)) == 0 && processorHas(v)) return v;
    }
    return widestKernelVariant();
}

KernelVariant kernelVariant()
{
    int v = running.load(std::memory_order_relaxed);
    if (v < 0) {
        // Threads that meet here at once all find the same variant.
        v = static_cast<int>(chooseKernelVariant(std::getenv("VLM_KERNEL_VARIANT")));
        running.store(v, std::memory_order_relaxed);
    }
    return static_cast<KernelVariant>(v);
}

KernelVariant setKernelVariant(KernelVariant v)
{
    const KernelVariant before = kernelVariant();
    if (processorHas(v)) running.store(static_cast<int>(v), std::memory_order_relaxed);
    return before;
}

const char* kernelVariantName(KernelVariant v)
{
    switch (v) {
    case KernelVariant::Baseline: return "baseline";
    case KernelVariant::X86_64_V3: return "x86-64-v3";
    case KernelVariant::X86_64_V4: return "x86-64-v4";
    }
    return "unknown";
}

}  // namespace vlm
