#include "dsp/FastMathWide.h"
#include "dsp/WideSeries.h"

// Built with AVX-512F as well as AVX2 and FMA (see CMakeLists.txt); called only when
// wide16Available().
namespace kel
{
void toDbWide16 (const float* in, float* outDb, int n) noexcept
{
    wide::Lanes<16>::toDb (in, outDb, n);
}

void fromDbWide16 (const float* db, float* out, int n) noexcept
{
    wide::Lanes<16>::fromDb (db, out, n);
}
} // namespace kel
