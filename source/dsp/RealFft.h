#pragma once

#include <complex>
#include <vector>

namespace kel
{
// A real transform of 2^order points on FFTW, planned out of place on its own aligned buffers,
// so that running it never allocates (the framework's in-place FFTW plans may buffer, and its
// own engine is several times slower). The real signal runs as a complex one of half the length,
// its even samples as the real parts and its odd ones as the imaginary parts: FFTW's complex
// transforms use its vector code throughout, where its real ones start with a scalar step.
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
    // Bins to time, scaled by 1 / n; the bins are used up. As for any real signal, the imaginary
    // parts of the first and last bins are taken as 0.
    void inverse() noexcept;

private:
    int n, half;
    float* timeData;
    std::complex<float>* binData;
    std::complex<float>* halfBins; // the half-length transform's
    std::vector<float> twiddleRe, twiddleIm; // exp(-2 pi i k / n) for k = 0 .. n / 4, each part twice
    void* forwardPlan;
    void* inversePlan;
};
} // namespace kel
