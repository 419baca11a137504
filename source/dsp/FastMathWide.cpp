#include "dsp/FastMathWide.h"
#include "dsp/WideSeries.h"

// Built with AVX2 and FMA enabled (see CMakeLists.txt); called only when wideAvailable(), which
// lives with the portable code since it must run anywhere.
namespace kel
{
void toDbWide (const float* in, float* outDb, int n) noexcept
{
    wide::Lanes<8>::toDb (in, outDb, n);
}

void fromDbWide (const float* db, float* out, int n) noexcept
{
    wide::Lanes<8>::fromDb (db, out, n);
}
} // namespace kel
