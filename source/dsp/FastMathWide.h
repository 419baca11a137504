#pragma once

// Wide forms of the block decibel conversions: eight lanes for processors with AVX2 and fused
// multiply-add, sixteen for those that also have AVX-512F. Both give the same results bit for bit.
// This header stays free of the four-wide inline routines, so that nothing built for those
// processors can stand in for code that must run on any processor.
namespace kel
{
bool wideAvailable() noexcept;
void toDbWide (const float* in, float* outDb, int n) noexcept;
void fromDbWide (const float* db, float* out, int n) noexcept;

bool wide16Available() noexcept;
void toDbWide16 (const float* in, float* outDb, int n) noexcept;
void fromDbWide16 (const float* db, float* out, int n) noexcept;
} // namespace kel
