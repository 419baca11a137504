#include "dsp/Denoiser.h"
#include "dsp/Pi.h"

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
    power.assign (bins, 0.0f);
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

void Denoiser::process (const float* x, float* y, int n, float floor) noexcept
{
    // Straight runs up to the end of the ring or the next frame, whichever comes first.
    int done = 0;
    while (done < n)
    {
        const int run = std::min ({ n - done, hop - hopCount, size - pos });
        float* in = input.data() + pos;
        float* out = output.data() + pos;
        for (int i = 0; i < run; ++i)
        {
            const float sample = x[done + i];
            y[done + i] = out[i];
            out[i] = 0.0f;
            in[i] = sample;
        }
        done += run;
        pos += run;
        if (pos == size)
            pos = 0;
        hopCount += run;
        if (hopCount == hop)
        {
            hopCount = 0;
            analyseFrame (floor);
        }
    }
}

void Denoiser::analyseFrame (float floor) noexcept
{
    const int half = size / 2;
    float* time = fft->time();
    auto* bins = fft->bins();
    // The ring from `pos` on holds the oldest samples: two straight runs, oldest first.
    const int older = size - pos;
    for (int j = 0; j < older; ++j)
        time[j] = input[(size_t) (pos + j)] * window[(size_t) j];
    for (int j = older; j < size; ++j)
        time[j] = input[(size_t) (j - older)] * window[(size_t) j];
    fft->forward();

    // A silent frame passes as it is and teaches the model nothing.
    if (! isSilent (bins, half))
    {
        learn();

        // Each bin's gain with half of each neighbour's (the edges count themselves twice), opening
        // fast and closing slowly; `power` holds the factor each bin is scaled by.
        const auto* g = gain.data();
        auto* smooth = smoothGain.data();
        auto* factor = power.data();
        const auto step = [&] (int k, float t) {
            const float opening = 0.3f * smooth[k] + 0.7f * t, closing = 0.8f * smooth[k] + 0.2f * t;
            smooth[k] = t > smooth[k] ? opening : closing;
            factor[k] = floor + (1.0f - floor) * smooth[k];
        };
        step (0, 0.5f * g[0] + 0.25f * g[0] + 0.25f * g[1]);
        for (int k = 1; k < half; ++k)
            step (k, 0.5f * g[k] + 0.25f * g[k - 1] + 0.25f * g[k + 1]);
        step (half, 0.5f * g[half] + 0.25f * g[half - 1] + 0.25f * g[half]);
        for (int k = 0; k <= half; ++k)
            bins[k] *= factor[k]; // the real transform keeps only the upper half's mirror
    }

    fft->inverse();

    // The squared window sums to 2 at this overlap; half of it makes the path unity gain.
    for (int j = 0; j < older; ++j)
        output[(size_t) (pos + j)] += 0.5f * time[j] * window[(size_t) j];
    for (int j = older; j < size; ++j)
        output[(size_t) (j - older)] += 0.5f * time[j] * window[(size_t) j];
}

// The energy of bins 1 .. half-1 against the silence limit. The terms are never negative, so
// the sum stops as soon as it passes the limit; eight partial sums let it go several bins at a
// time (the order of the additions moves the total by rounding only).
bool Denoiser::isSilent (const std::complex<float>* bins, int half) noexcept
{
    constexpr float limit = 1.0e-9f;
    constexpr int run = 64;
    float partial[8] {};
    int k = 1;
    for (int end = std::min (run + 1, half); k < half; end = std::min (end + run, half))
    {
        for (; k + 8 <= end; k += 8)
            for (int l = 0; l < 8; ++l)
                partial[l] += std::norm (bins[k + l]);
        for (; k < end; ++k)
            partial[0] += std::norm (bins[k]);
        float energy = 0.0f;
        for (float p : partial)
            energy += p;
        if (energy >= limit)
            return false;
    }
    return true;
}

// Bin by bin with no branches, so that several bins go at a time; every step is chosen by a
// selection between worked-out values.
void Denoiser::learn() noexcept
{
    const int bins = size / 2 + 1;
    const auto* __restrict spectrum = fft->bins();
    auto* __restrict p = power.data();
    auto* __restrict smooth = smoothPower.data();
    auto* __restrict mean = meanPower.data();
    auto* __restrict n = noise.data();
    auto* __restrict rises = riseCount.data();
    const int longRun = longFrames;
    const float creep = riseFactor;

    for (int k = 0; k < bins; ++k)
        p[k] = std::norm (spectrum[k]) + 1.0e-20f;
    if (firstFrame)
        for (int k = 0; k < bins; ++k)
            smooth[k] = mean[k] = n[k] = p[k];
    for (int k = 0; k < bins; ++k)
        smooth[k] = 0.4f * p[k] + 0.6f * smooth[k];

    if (frameCount < initFrames)
    {
        // The model starts as the plain average of the first 0.4 s.
        const auto count = (float) (frameCount + 1);
        for (int k = 0; k < bins; ++k)
        {
            mean[k] += (p[k] - mean[k]) / count;
            n[k] = mean[k];
        }
    }
    else
    {
        for (int k = 0; k < bins; ++k)
        {
            mean[k] = 0.08f * p[k] + 0.92f * mean[k];
            // Above the mean the noise sinks towards it; otherwise it creeps up at 1.5 dB/s, and a
            // bin 30 times above it for 1.5 s is taken as new noise.
            const bool sinking = n[k] > mean[k];
            const int rising = mean[k] > 30.0f * n[k] ? rises[k] + 1 : 0;
            const float sunk = 0.7f * n[k] + 0.3f * mean[k];
            const float crept = n[k] * (rising > longRun ? 1.06f : creep);
            n[k] = sinking ? sunk : crept;
            rises[k] = sinking ? 0 : rising;
        }
    }

    for (int k = 0; k < bins; ++k)
        gain[(size_t) k] = std::clamp (1.0f - 1.0f / std::max (smooth[k] / (8.0f * n[k] + 1.0e-20f), 1.0e-6f), 0.0f, 1.0f);

    firstFrame = false;
    if (frameCount < initFrames)
        ++frameCount;
}
