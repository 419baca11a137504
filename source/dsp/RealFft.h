#pragma once

#include <complex>

namespace kel
{
// A real transform of 2^order points on FFTW, planned out of place on its own aligned buffers,
// so that running it never allocates (the framework's in-place FFTW plans may buffer, and its
// own engine is several times slower).
class RealFft
{
public:
    explicit RealFft (int order);
    ~RealFft();

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int size() const noexcept { return n; }
    float* time() noexcept { return timeData; }
    std::complex<float>* bins() noexcept { return binData; } // n / 2 + 1 of them

    void forward() noexcept; // time to bins
    void inverse() noexcept; // bins to time, scaled by 1 / n; the bins are used up

private:
    int n;
    float* timeData;
    std::complex<float>* binData;
    void* forwardPlan;
    void* inversePlan;
};
} // namespace kel
