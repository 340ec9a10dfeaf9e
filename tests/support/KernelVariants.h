#pragma once
// The kernel variants a test runs (host/KernelVariant.h): those the processor has, and one of
// them made the running one for a scope.
#include <vector>
#include "host/KernelVariant.h"

namespace vlm::test {

// Runs the kernels of one variant while in scope.
class KernelVariantScope {
public:
    explicit KernelVariantScope(KernelVariant v) : before_(setKernelVariant(v)) {}
    ~KernelVariantScope() { setKernelVariant(before_); }
    KernelVariantScope(const KernelVariantScope&) = delete;
    KernelVariantScope& operator=(const KernelVariantScope&) = delete;

private:
    KernelVariant before_;
};

// The variants built and the processor has, the baseline first.
inline std::vector<KernelVariant> availableKernelVariants()
{
    std::vector<KernelVariant> out;
    for (int i = 0; i < kNumKernelVariants; ++i) {
        if (isKernelVariantAvailable(static_cast<KernelVariant>(i))) out.push_back(static_cast<KernelVariant>(i));
    }
    return out;
}

}  // namespace vlm::test
