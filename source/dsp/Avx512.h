#pragma once

// The busiest loops are built twice: for the processor the build targets, and once more for
// processors with AVX-512, whose thirty-two vector registers and sixteen-lane vectors let the same
// loops run with fewer spills and in fewer instructions. A caller picks the form per call. Both
// forms do the same arithmetic lane by lane (neither fuses a product into a sum), so their results
// agree bit for bit.

// The form built for AVX-512. A build for any x86-64 passes eight-float vectors by its own rules,
// which the helpers these loops inline keep to, so there both forms stay plain.
#if defined(__AVX2__)
#define KEL_AVX512 __attribute__ ((target ("avx512f,avx512vl,avx512dq,avx512bw")))
#else
#define KEL_AVX512
#endif
// The body both forms share: inlined into each, so that each is built for its own processor.
#define KEL_SHARED_BODY __attribute__ ((always_inline))

namespace kel
{
// Whether the AVX-512 forms run: from load, where the processor has AVX-512 F, VL, DQ and BW.
bool avx512Loops() noexcept;

// Turns the AVX-512 forms off, or on again where the processor has them, to compare the two.
void useAvx512Loops (bool on) noexcept;
} // namespace kel
