#include "dsp/FastMathWide.h"
#include "dsp/DecibelSeries.h"

// Built with AVX2 and FMA enabled (see CMakeLists.txt); called only when wideAvailable(), which
// lives with the portable code since it must run anywhere.
namespace kel
{
void toDbWide (const float* in, float* outDb, int n) noexcept
{
    DecibelLanes<8>::toDb (in, outDb, n);
}

void fromDbWide (const float* db, float* out, int n) noexcept
{
    DecibelLanes<8>::fromDb (db, out, n);
}
} // namespace kel
