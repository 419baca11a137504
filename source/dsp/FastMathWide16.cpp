#include "dsp/FastMathWide.h"
#include "dsp/DecibelSeries.h"

// Built with AVX-512F as well as AVX2 and FMA (see CMakeLists.txt); called only when
// wide16Available().
namespace kel
{
void toDbWide16 (const float* in, float* outDb, int n) noexcept
{
    DecibelLanes<16>::toDb (in, outDb, n);
}

void fromDbWide16 (const float* db, float* out, int n) noexcept
{
    DecibelLanes<16>::fromDb (db, out, n);
}
} // namespace kel
