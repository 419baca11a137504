#pragma once

#include "dsp/RealFft.h"

#include <complex>
#include <memory>
#include <vector>

// Removes steady background noise from one channel by short-time spectral gain. It learns a
// per-bin noise spectrum that follows the quietest recent level, derives a Wiener-like gain that
// is smoothed across bins and over time, and never reduces below the floor it is given. Its frame
// size is the plug-in's latency while it runs: 1024 samples, or 2048 above 50 kHz so that a frame
// covers the same time.
class Denoiser
{
public:
    void prepare (double sampleRate);
    void reset();

    // One sample in, one out, N samples later. floor is the lowest gain a bin may get (1: none).
    float process (float x, float floor) noexcept
    {
        float y = 0.0f;
        process (&x, &y, 1, floor);
        return y;
    }

    // n samples from x to y (which may be x), as n calls of the one above.
    void process (const float* x, float* y, int n, float floor) noexcept;

    int frameSize() const noexcept { return size; }
    const std::vector<float>& noiseEstimate() const noexcept { return noise; }

private:
    void analyseFrame (float floor) noexcept;
    void learn() noexcept;
    static bool isSilent (const std::complex<float>* bins, int half) noexcept;

    int order = 10, size = 1024, hop = 256;
    int pos = 0, hopCount = 0;
    bool firstFrame = true;
    float riseFactor = 1.0f;
    std::unique_ptr<kel::RealFft> fft;
    std::vector<float> window, input, output;
    std::vector<float> power, smoothPower, meanPower, noise, smoothGain, gain;
    std::vector<int> riseCount;
    int longFrames = 0, frameCount = 0, initFrames = 0;
};
