#include "dsp/RealFft.h"

#include <fftw3.h>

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
      timeData (fftwf_alloc_real ((size_t) n)),
      binData (reinterpret_cast<std::complex<float>*> (fftwf_alloc_complex ((size_t) n / 2 + 1)))
{
    const std::lock_guard<std::mutex> lock (plannerLock());
    auto* bins = reinterpret_cast<fftwf_complex*> (binData);
    forwardPlan = fftwf_plan_dft_r2c_1d (n, timeData, bins, FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_c2r_1d (n, bins, timeData, FFTW_ESTIMATE);
}

RealFft::~RealFft()
{
    const std::lock_guard<std::mutex> lock (plannerLock());
    fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
    fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
    fftwf_free (timeData);
    fftwf_free (binData);
}

void RealFft::forward() noexcept
{
    fftwf_execute (static_cast<fftwf_plan> (forwardPlan));
}

void RealFft::inverse() noexcept
{
    fftwf_execute (static_cast<fftwf_plan> (inversePlan));
    const float scale = 1.0f / (float) n;
    for (int i = 0; i < n; ++i)
        timeData[i] *= scale;
}
} // namespace kel
