# Sanitizers and fuzzing instrumentation, kept apart from the warnings: they change the code
# that is generated, not what the compiler reports, so they apply to every target built after
# this file is included (the project's libraries, programs and tests alike).
set(balancer_sanitize_flags
  -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
if(BALANCER_SANITIZE)
  add_compile_options(${balancer_sanitize_flags})
  add_link_options(${balancer_sanitize_flags})
  # The instrumentation makes gcc's maybe-uninitialized analysis report false positives
  # inside library headers (Boost.Signals2's slot keys); the normal build keeps the warning.
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang links the sanitizer runtimes statically into executables alone, so a shared
    # library linked with --no-undefined (the plug-in) cannot resolve the instrumentation's
    # calls, and the link fails. Every target links the runtime's shared library instead
    # (as gcc does), found at run time through the rpath.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
      OUTPUT_VARIABLE balancer_sanitizer_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    add_link_options(-shared-libsan "LINKER:-rpath,${balancer_sanitizer_runtime_dir}")
  endif()
endif()
if(BALANCER_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "BALANCER_FUZZ needs clang (configure with CXX=clang++)")
  endif()
  # Coverage feedback from the code under test, not only from the harness.
  # (A change of the two lists takes a clean rebuild to take effect.)
  add_compile_options(-fsanitize=fuzzer-no-link ${balancer_sanitize_flags}
    -fsanitize-coverage-ignorelist=${PROJECT_SOURCE_DIR}/fuzz/coverage-ignore.txt
    -fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/fuzz/ubsan-ignore.txt)
  add_link_options(${balancer_sanitize_flags})
endif()
