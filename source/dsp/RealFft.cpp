#include "dsp/RealFft.h"

#include "dsp/Lanes.h"
#include "dsp/Pi.h"

#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <mutex>

namespace kel
{
namespace
{
// FFTW's planner is not thread-safe, and instances may be prepared on several threads at once.
std::mutex& plannerLock()
{
    static std::mutex m;
    return m;
}
} // namespace

RealFft::RealFft (int order)
    : n (1 << order),
      half (n / 2),
      timeData (fftwf_alloc_real ((size_t) n)),
      binData (reinterpret_cast<std::complex<float>*> (fftwf_alloc_complex ((size_t) half + 1))),
      halfBins (reinterpret_cast<std::complex<float>*> (fftwf_alloc_complex ((size_t) half))),
      twiddleRe ((size_t) (2 * (half / 2 + 1))),
      twiddleIm ((size_t) (2 * (half / 2 + 1)))
{
    for (int k = 0; k <= half / 2; ++k)
    {
        // The quarter turn exactly, so that the middle bin's two writes agree.
        const double angle = -2.0 * pi * k / n;
        const float re = 4 * k == n ? 0.0f : (float) std::cos (angle), im = 4 * k == n ? -1.0f : (float) std::sin (angle);
        twiddleRe[(size_t) (2 * k)] = twiddleRe[(size_t) (2 * k + 1)] = re;
        twiddleIm[(size_t) (2 * k)] = twiddleIm[(size_t) (2 * k + 1)] = im;
    }
    const std::lock_guard<std::mutex> lock (plannerLock());
    auto* signal = reinterpret_cast<fftwf_complex*> (timeData);
    auto* spectrum = reinterpret_cast<fftwf_complex*> (halfBins);
    forwardPlan = fftwf_plan_dft_1d (half, signal, spectrum, FFTW_FORWARD, FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_1d (half, spectrum, signal, FFTW_BACKWARD, FFTW_ESTIMATE);
}

RealFft::~RealFft()
{
    const std::lock_guard<std::mutex> lock (plannerLock());
    fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
    fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
    fftwf_free (timeData);
    fftwf_free (binData);
    fftwf_free (halfBins);
}

namespace
{
// Four complex values, interleaved: re, im, re, im, ...
inline Float8 load4 (const float* p) noexcept
{
    Float8 v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

inline void store4 (float* p, Float8 v) noexcept { std::memcpy (p, &v, sizeof v); }

inline Float8 swapParts (Float8 v) noexcept { return __builtin_shufflevector (v, v, 1, 0, 3, 2, 5, 4, 7, 6); }
inline Float8 reversed (Float8 v) noexcept { return __builtin_shufflevector (v, v, 6, 7, 4, 5, 2, 3, 0, 1); }

const Float8 conjugating { 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f };
} // namespace

// With z = e + i o the half-length signal and Z its transform, the even samples' transform is
// E[k] = (Z[k] + conj Z[h-k]) / 2, the odd ones' O[k] = (Z[k] - conj Z[h-k]) / 2i, and the
// whole signal's X[k] = E[k] + w^k O[k] with w = exp(-2 pi i / n). X[h-k] = conj(E[k] - w^k O[k]),
// so each step makes bins from the low end and their partners from the high end: four at a time
// while the two ends stay apart, one at a time in the middle.
void RealFft::forward() noexcept
{
    fftwf_execute (static_cast<fftwf_plan> (forwardPlan));
    const auto* z = reinterpret_cast<const float*> (halfBins);
    auto* x = reinterpret_cast<float*> (binData);
    x[0] = z[0] + z[1];
    x[1] = 0.0f;
    x[2 * half] = z[0] - z[1];
    x[2 * half + 1] = 0.0f;
    int k = 1;
    for (; 2 * k + 6 < half; k += 4)
    {
        const int m = half - k - 3;
        const Float8 a = load4 (z + 2 * k), b = reversed (load4 (z + 2 * m)) * conjugating;
        const Float8 e = 0.5f * (a + b), o = 0.5f * swapParts (a - b) * conjugating;
        const Float8 t = load4 (twiddleRe.data() + 2 * k) * o + load4 (twiddleIm.data() + 2 * k) * swapParts (o) * -conjugating;
        store4 (x + 2 * k, e + t);
        store4 (x + 2 * m, reversed ((e - t) * conjugating));
    }
    for (; k <= half / 2; ++k)
    {
        const int m = half - k;
        const float wr = twiddleRe[(size_t) (2 * k)], wi = twiddleIm[(size_t) (2 * k)];
        const float ar = z[2 * k], ai = z[2 * k + 1], br = z[2 * m], bi = -z[2 * m + 1];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
        const float or_ = 0.5f * (ai - bi), oi = -0.5f * (ar - br);
        const float tr = wr * or_ - wi * oi, ti = wr * oi + wi * or_;
        x[2 * k] = er + tr;
        x[2 * k + 1] = ei + ti;
        x[2 * m] = er - tr;
        x[2 * m + 1] = ti - ei;
    }
}

// The steps of forward() run backwards: twice E[k] + i O[k], transformed back at half length,
// gives n times the signal's even samples in the real parts and its odd ones in the imaginary.
// Scaling by 1 / n, a power of two, commutes with every rounding short of underflow, so it is
// done on the way in.
void RealFft::inverse() noexcept
{
    const auto* x = reinterpret_cast<const float*> (binData);
    auto* z = reinterpret_cast<float*> (halfBins);
    const float scale = 1.0f / (float) n;
    z[0] = scale * (x[0] + x[2 * half]);
    z[1] = scale * (x[0] - x[2 * half]);
    int k = 1;
    for (; 2 * k + 6 < half; k += 4)
    {
        const int m = half - k - 3;
        const Float8 a = load4 (x + 2 * k), b = reversed (load4 (x + 2 * m)) * conjugating;
        const Float8 e = a + b, d = a - b;
        // O = (X[k] - conj X[h-k]) conj(w^k); Z[k] = E + i O and Z[h-k] = conj(E - i O).
        const Float8 o = load4 (twiddleRe.data() + 2 * k) * d + load4 (twiddleIm.data() + 2 * k) * swapParts (d) * conjugating;
        const Float8 io = swapParts (o) * -conjugating;
        store4 (z + 2 * k, scale * (e + io));
        store4 (z + 2 * m, scale * reversed ((e - io) * conjugating));
    }
    for (; k <= half / 2; ++k)
    {
        const int m = half - k;
        const float wr = twiddleRe[(size_t) (2 * k)], wi = twiddleIm[(size_t) (2 * k)];
        const float ar = x[2 * k], ai = x[2 * k + 1], br = x[2 * m], bi = -x[2 * m + 1];
        const float er = ar + br, ei = ai + bi;
        const float dr = ar - br, di = ai - bi;
        const float or_ = dr * wr + di * wi, oi = di * wr - dr * wi;
        z[2 * k] = scale * (er - oi);
        z[2 * k + 1] = scale * (ei + or_);
        z[2 * m] = scale * (er + oi);
        z[2 * m + 1] = scale * (or_ - ei);
    }
    fftwf_execute (static_cast<fftwf_plan> (inversePlan));
}
} // namespace kel
