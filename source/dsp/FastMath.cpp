/*
 * Sends each block conversion between linear values and decibels through a pair of function
 * pointers, set from the processor's features to sixteen, eight or four lanes.
 */
#include "dsp/FastMath.h"
#include "dsp/DecibelSeries.h"
#include "dsp/FastMathWide.h"

namespace kel
{
void toDbPortable (const float* in, float* outDb, int n) noexcept
{
    DecibelLanes<4>::toDb (in, outDb, n);
}

void fromDbPortable (const float* db, float* out, int n) noexcept
{
    DecibelLanes<4>::fromDb (db, out, n);
}

bool wideAvailable() noexcept
{
    // Needed because the table below is filled during static initialisation, possibly before the
    // runtime has detected the processor.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}

bool wide16Available() noexcept
{
    __builtin_cpu_init();
    return wideAvailable() && __builtin_cpu_supports ("avx512f");
}

namespace
{
using BlockFunction = void (*) (const float*, float*, int) noexcept;

// Both directions are picked together, so they share one lane width.
struct Conversions
{
    BlockFunction toDb, fromDb;
};

// Chosen once, when the library loads, so that the audio thread never waits on the choice.
const Conversions conversions = wide16Available() ? Conversions { toDbWide16, fromDbWide16 }
                                : wideAvailable() ? Conversions { toDbWide, fromDbWide } : Conversions { toDbPortable, fromDbPortable };
} // namespace

// Must work in place, as Gate passes one buffer as both input and output.
void toDb (const float* in, float* outDb, int n) noexcept
{
    conversions.toDb (in, outDb, n);
}

void fromDb (const float* db, float* out, int n) noexcept
{
    conversions.fromDb (db, out, n);
}
} // namespace kel
