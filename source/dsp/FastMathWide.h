#pragma once

// Eight-wide forms of the block decibel conversions, built for processors with AVX2 and fused
// multiply-add. This header stays free of the four-wide inline routines, so that nothing built
// for those processors can stand in for code that must run on any processor.
namespace kel
{
bool wideAvailable() noexcept;
void toDbWide (const float* in, float* outDb, int n) noexcept;
void fromDbWide (const float* db, float* out, int n) noexcept;
} // namespace kel
