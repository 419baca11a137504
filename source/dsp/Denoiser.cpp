#include "dsp/Denoiser.h"
#include "eq/Sections.h"

#include <algorithm>
#include <cmath>

void Denoiser::prepare (double sampleRate)
{
    order = sampleRate > 50000.0 ? 11 : 10;
    size = 1 << order;
    hop = size / 4;
    fft = std::make_unique<kel::RealFft> (order);

    window.resize ((size_t) size);
    for (int i = 0; i < size; ++i)
        window[(size_t) i] = (float) std::sqrt (0.5 - 0.5 * std::cos (2.0 * kel::pi * i / size));

    const auto bins = (size_t) size / 2 + 1;
    input.assign ((size_t) size, 0.0f);
    output.assign ((size_t) size, 0.0f);
    smoothPower.assign (bins, 0.0f);
    meanPower.assign (bins, 0.0f);
    noise.assign (bins, 0.0f);
    smoothGain.assign (bins, 1.0f);
    gain.assign (bins, 1.0f);
    riseCount.assign (bins, 0);

    longFrames = (int) (1.5 * sampleRate / hop);
    initFrames = (int) (0.4 * sampleRate / hop);
    riseFactor = (float) std::pow (10.0, 1.5 * hop / sampleRate / 10.0); // 1.5 dB per second
    pos = hopCount = frameCount = 0;
    firstFrame = true;
}

void Denoiser::reset()
{
    std::fill (input.begin(), input.end(), 0.0f);
    std::fill (output.begin(), output.end(), 0.0f);
    std::fill (riseCount.begin(), riseCount.end(), 0);
    std::fill (smoothGain.begin(), smoothGain.end(), 1.0f);
    pos = hopCount = frameCount = 0;
    firstFrame = true;
}

void Denoiser::analyseFrame (float floor) noexcept
{
    const int half = size / 2;
    float* time = fft->time();
    auto* bins = fft->bins();
    for (int j = 0; j < size; ++j)
        time[j] = input[(size_t) ((pos + j) & (size - 1))] * window[(size_t) j];
    fft->forward();

    float energy = 0.0f;
    for (int k = 1; k < half; ++k)
        energy += std::norm (bins[k]);

    // A silent frame passes as it is and teaches the model nothing.
    if (energy >= 1.0e-9f)
    {
        learn();

        for (int k = 0; k <= half; ++k)
        {
            const float t = 0.5f * gain[(size_t) k] + 0.25f * gain[(size_t) std::max (k - 1, 0)]
                            + 0.25f * gain[(size_t) std::min (k + 1, half)];
            auto& g = smoothGain[(size_t) k];
            g = t > g ? 0.3f * g + 0.7f * t : 0.8f * g + 0.2f * t; // opens fast, closes slowly
            bins[k] *= floor + (1.0f - floor) * g; // the real transform keeps only the upper half's mirror
        }
    }

    fft->inverse();

    // The squared window sums to 2 at this overlap; half of it makes the path unity gain.
    for (int j = 0; j < size; ++j)
        output[(size_t) ((pos + j) & (size - 1))] += 0.5f * time[j] * window[(size_t) j];
}

void Denoiser::learn() noexcept
{
    const int half = size / 2;
    const bool initialising = frameCount < initFrames;

    for (int k = 0; k <= half; ++k)
    {
        const float p = std::norm (fft->bins()[k]) + 1.0e-20f;

        if (firstFrame)
            smoothPower[(size_t) k] = meanPower[(size_t) k] = noise[(size_t) k] = p;
        smoothPower[(size_t) k] = 0.4f * p + 0.6f * smoothPower[(size_t) k];

        auto& mean = meanPower[(size_t) k];
        auto& n = noise[(size_t) k];
        if (initialising)
        {
            // The model starts as the plain average of the first 0.4 s.
            mean += (p - mean) / (float) (frameCount + 1);
            n = mean;
        }
        else
        {
            mean = 0.08f * p + 0.92f * mean;
            if (n > mean)
            {
                n = 0.7f * n + 0.3f * mean;
                riseCount[(size_t) k] = 0;
            }
            else
            {
                // Creeps up at 1.5 dB/s; a bin 30 times above it for 1.5 s is taken as new noise.
                riseCount[(size_t) k] = mean > 30.0f * n ? riseCount[(size_t) k] + 1 : 0;
                n *= riseCount[(size_t) k] > longFrames ? 1.06f : riseFactor;
            }
        }

        gain[(size_t) k] = std::clamp (1.0f - 1.0f / std::max (smoothPower[(size_t) k] / (8.0f * n + 1.0e-20f), 1.0e-6f), 0.0f, 1.0f);
    }

    firstFrame = false;
    if (frameCount < initFrames)
        ++frameCount;
}
