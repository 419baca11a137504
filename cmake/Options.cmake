# The language, the compiler cache, the processor the build is for, and the warnings our own
# sources get.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

# The build is for the processor it runs on when that has AVX2 and FMA: the DSP then works eight
# floats at a time. Products are still rounded before they are summed, so every result is the one
# a build for any x86-64 gives. DRAVIX_PORTABLE builds for any x86-64 (the decibel conversions
# still pick their eight-wide form at load where the processor allows).
option(DRAVIX_PORTABLE "Build for any x86-64 processor" OFF)
# A cross-build cannot ask the processor it runs on, and is for other machines anyway: it is
# portable, and chooses the wide forms at run time.
if(NOT DRAVIX_PORTABLE AND NOT CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    include(CheckCXXSourceRuns)
    check_cxx_source_runs("int main() { return __builtin_cpu_supports (\"avx2\") && __builtin_cpu_supports (\"fma\") ? 0 : 1; }"
                          DRAVIX_HOST_HAS_AVX2_FMA)
    if(DRAVIX_HOST_HAS_AVX2_FMA)
        add_compile_options(-mavx2 -mfma -ffp-contract=off)
    endif()
endif()

# Our own sources get the strict warnings; the framework's module sources keep their own.
set(DRAVIX_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wunused -Wconversion -Wno-sign-conversion)

# The Windows build runs on processors with and without FMA alike: its sums are rounded step by
# step, as the Linux build's are, except where the source itself asks for fused steps.
if(WIN32)
    add_compile_options(-ffp-contract=off)
endif()
