/*
 * Picks which form of the busiest loops runs, through one flag set at load from the processor's
 * features; relaxed access is enough because both forms give the same results.
 */
#include "dsp/Avx512.h"
#include "dsp/FastMathWide.h"

#include <atomic>

namespace kel
{
namespace
{
bool processorHasAvx512() noexcept
{
    return wide16Available() && __builtin_cpu_supports ("avx512vl") && __builtin_cpu_supports ("avx512dq")
           && __builtin_cpu_supports ("avx512bw");
}

// Defined ahead of `chosen`, which takes its starting value from it.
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
