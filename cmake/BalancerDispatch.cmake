# Run-time dispatch of the hot kernels (host/KernelVariant.h): each is compiled for x86-64 as
# every such processor has it, for x86-64-v3 (AVX2, fused multiply-add) and for x86-64-v4
# (AVX-512), and the widest the processor has runs. Needs a compiler that takes those targets as
# function attributes and can ask the processor for them (GCC 12 and later on x86-64); without
# one, or with the option off, the kernels are built for the baseline alone.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles([=[
__attribute__((target("arch=x86-64-v4"), flatten)) double f4(double a, double b) { return a * b + a; }
__attribute__((target("arch=x86-64-v3"), flatten)) double f3(double a, double b) { return a * b + a; }
int main()
{
    __builtin_cpu_init();
    const bool v4 = __builtin_cpu_supports("x86-64-v4"), v3 = __builtin_cpu_supports("x86-64-v3");
    return v4 ? static_cast<int>(f4(1.0, 2.0)) : v3 ? static_cast<int>(f3(1.0, 2.0)) : 0;
}
]=] BALANCER_KERNEL_DISPATCH_SUPPORTED)
option(BALANCER_KERNEL_DISPATCH
  "Build the hot kernels for x86-64-v3 and v4 as well, and run the widest the processor has"
  ${BALANCER_KERNEL_DISPATCH_SUPPORTED})
if(BALANCER_KERNEL_DISPATCH AND NOT BALANCER_KERNEL_DISPATCH_SUPPORTED)
  message(FATAL_ERROR "BALANCER_KERNEL_DISPATCH needs a compiler that targets x86-64-v3 and v4 "
    "per function (GCC 12 or later on x86-64)")
endif()
if(NOT BALANCER_KERNEL_DISPATCH)
  message(STATUS "Kernel dispatch off: the hot kernels are built for the baseline instruction set alone")
endif()

# The sources of `target` that define dispatched kernels (VLM_KERNEL_VARIANTS) get their
# variants.
# The kernels pass vectors wider than the baseline's registers between inlined functions;
# GCC's note that such a call would change the ABI (-Wpsabi) concerns calls across libraries,
# which these never are.
function(balancer_kernel_dispatch target)
  if(BALANCER_KERNEL_DISPATCH)
    target_compile_definitions(${target} PRIVATE VLM_KERNEL_DISPATCH=1)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-psabi)
  endif()
endfunction()
