#include "dsp/Avx512.h"

#include <atomic>

namespace kel
{
namespace
{
bool processorHasAvx512() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma") && __builtin_cpu_supports ("avx512f")
           && __builtin_cpu_supports ("avx512vl") && __builtin_cpu_supports ("avx512dq")
           && __builtin_cpu_supports ("avx512bw");
}

const bool available = processorHasAvx512();
std::atomic<bool> chosen { available };
} // namespace

bool avx512Loops() noexcept
{
    return chosen.load (std::memory_order_relaxed);
}

void useAvx512Loops (bool on) noexcept
{
    chosen.store (on && available, std::memory_order_relaxed);
}
} // namespace kel
