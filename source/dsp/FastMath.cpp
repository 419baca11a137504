#include "dsp/FastMath.h"
#include "dsp/FastMathWide.h"

namespace kel
{
void toDbPortable (const float* in, float* outDb, int n) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        Float4 x;
        std::memcpy (&x, in + i, sizeof x);
        const Float4 y = 8.6858896380650365f * log4 (x);
        std::memcpy (outDb + i, &y, sizeof y);
    }
    for (; i < n; ++i)
        outDb[i] = 8.6858896380650365f * log4 (splat (in[i]))[0];
}

void fromDbPortable (const float* db, float* out, int n) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        Float4 x;
        std::memcpy (&x, db + i, sizeof x);
        const Float4 y = exp4 (x * 0.11512925464970229f);
        std::memcpy (out + i, &y, sizeof y);
    }
    for (; i < n; ++i)
        out[i] = exp4 (splat (db[i] * 0.11512925464970229f))[0];
}

bool wideAvailable() noexcept
{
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

struct Conversions
{
    BlockFunction toDb, fromDb;
};

// Chosen once, when the library loads, so that the audio thread never waits on the choice.
const Conversions conversions = wide16Available() ? Conversions { toDbWide16, fromDbWide16 }
                                : wideAvailable() ? Conversions { toDbWide, fromDbWide } : Conversions { toDbPortable, fromDbPortable };
} // namespace

void toDb (const float* in, float* outDb, int n) noexcept
{
    conversions.toDb (in, outDb, n);
}

void fromDb (const float* db, float* out, int n) noexcept
{
    conversions.fromDb (db, out, n);
}
} // namespace kel
