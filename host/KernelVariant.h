#pragma once
// The hot kernels (forward kinematics, the batched sines and cosines, the CM and momentum,
// the frames-side-by-side passes over a finished motion) are compiled for several instruction
// sets, and one of them runs: the widest the processor has, chosen at the first call of any
// kernel and kept by every thread from then on. A default build (no -march) thereby runs on any
// x86-64 processor and still uses the vector units of the one it runs on.
//
// Results: where a variant uses fused multiply-add (x86-64-v3 and v4 do), a product and a sum
// are rounded once instead of twice, so results may differ between processors in their last
// bits. On one machine every result is the same whatever the number of threads: all threads
// run the one variant, and no kernel's arithmetic depends on how frames are shared out.
#include "host/Export.h"

namespace vlm {

enum class KernelVariant {
    Baseline,  // x86-64 as every such processor has it (SSE2), or any other processor
    X86_64_V3, // AVX2 and fused multiply-add
    X86_64_V4  // AVX-512 (F, BW, CD, DQ, VL)
};
constexpr int kNumKernelVariants = 3;

// The variant the kernels run: the widest available, or the one the environment variable
// VLM_KERNEL_VARIANT names ("baseline", "x86-64-v3", "x86-64-v4") where it is available;
// "baseline" gives the same numbers on every x86-64 processor.
VLM_HOST_EXPORT KernelVariant kernelVariant();
// Whether variant v is built into this library and the processor has its instructions.
VLM_HOST_EXPORT bool isKernelVariantAvailable(KernelVariant v);
// The widest available variant: the one the kernels run unless told otherwise.
VLM_HOST_EXPORT KernelVariant widestKernelVariant();
// The variant a name asks for (VLM_KERNEL_VARIANT's value, or null): that one where it is
// available, else the widest.
VLM_HOST_EXPORT KernelVariant chooseKernelVariant(const char* name);
// "baseline", "x86-64-v3", "x86-64-v4".
VLM_HOST_EXPORT const char* kernelVariantName(KernelVariant v);
// Runs the kernels of variant v from now on, on every thread (for tests and benchmarks, which
// compare the variants); an unavailable v is refused. Returns the variant before. Not to be
// called while kernels run on other threads.
VLM_HOST_EXPORT KernelVariant setKernelVariant(KernelVariant v);

}  // namespace vlm

// How a source defines a dispatched kernel: the body as a function template over the variant,
// marked VLM_KERNEL_INLINE (so that it and everything it calls is compiled for each variant's
// instructions), then
//   VLM_KERNEL_VARIANTS(void, name, body, (const X& x, int n), (x, n))
// which defines name(const X& x, int n), running body<V>(x, n) compiled for the variant V that
// the kernels run. Within a class, the return type may begin with `static`.
#define VLM_KERNEL_INLINE inline __attribute__((always_inline))

#if defined(VLM_KERNEL_DISPATCH) && VLM_KERNEL_DISPATCH
#define VLM_KERNEL_VARIANTS(R, name, body, params, args)                                          \
    __attribute__((flatten)) R name##Baseline params                                               \
    {                                                                                              \
        return body<::vlm::KernelVariant::Baseline> args;                                          \
    }                                                                                              \
    __attribute__((target("arch=x86-64-v3"), flatten)) R name##X86_64_V3 params                   \
    {                                                                                              \
        return body<::vlm::KernelVariant::X86_64_V3> args;                                         \
    }                                                                                              \
    __attribute__((target("arch=x86-64-v4"), flatten)) R name##X86_64_V4 params                   \
    {                                                                                              \
        return body<::vlm::KernelVariant::X86_64_V4> args;                                         \
    }                                                                                              \
    R name params                                                                                  \
    {                                                                                              \
        switch (::vlm::kernelVariant()) {                                                          \
        case ::vlm::KernelVariant::X86_64_V4: return name##X86_64_V4 args;                         \
        case ::vlm::KernelVariant::X86_64_V3: return name##X86_64_V3 args;                         \
        default: return name##Baseline args;                                                       \
        }                                                                                          \
    }
#else
#define VLM_KERNEL_VARIANTS(R, name, body, params, args)                                          \
    __attribute__((flatten)) R name params                                                         \
    {                                                                                              \
        return body<::vlm::KernelVariant::Baseline> args;                                          \
    }
#endif
