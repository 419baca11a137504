#include "analysis/TruePeakDetector.h"

#include <cmath>

TruePeakDetector::TruePeakDetector (int numChannels, double sampleRate)
    : channels (numChannels), factor (sampleRate < 96000.0 ? 4 : sampleRate < 192000.0 ? 2 : 1),
      taps (factor == 1 ? 1 : (length + factor - 1) / factor), lag (factor == 1 ? 0 : (length - 1) / 2 / factor),
      phases ((size_t) factor, std::vector<float> ((size_t) taps)), lines ((size_t) numChannels, std::vector<float> ((size_t) taps - 1))
{
    if (factor == 1)
    {
        phases[0][0] = 1.0f;
        return;
    }
    // The filter at the interpolated rate, centred on its middle tap; phase p takes every
    // factor-th tap from p, so that phase 0 is the frame itself and phase p lies p / factor of a
    // frame after it.
    for (int j = 0; j < length; ++j)
    {
        const double m = j - (length - 1) / 2.0;
        const double x = M_PI * m / factor;
        const double sinc = m == 0.0 ? 1.0 : std::sin (x) / x;
        const double hann = 0.5 * (1.0 - std::cos (2.0 * M_PI * j / (length - 1)));
        phases[(size_t) (j % factor)][(size_t) (j / factor)] = (float) (sinc * hann);
    }
}

void TruePeakDetector::reset()
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);
}

void TruePeakDetector::process (const juce::AudioBuffer<float>& buffer, int start, int count, float* envelope)
{
    std::fill (envelope, envelope + count, 0.0f);
    phaseOut.resize ((size_t) count);
    float* y = phaseOut.data();
    const int kept = taps - 1;
    for (int ch = 0; ch < channels; ++ch)
    {
        auto& line = lines[(size_t) ch];
        if (line.size() < (size_t) (kept + count))
            line.resize ((size_t) (kept + count));
        std::copy (buffer.getReadPointer (ch, start), buffer.getReadPointer (ch, start) + count, line.begin() + kept);
        // Frame i's newest sample is line[kept + i].
        const float* newest = line.data() + kept;
        // Phase 0 is the frame itself.
        const float* frame = newest - lag;
        for (int i = 0; i < count; ++i)
            envelope[i] = std::max (envelope[i], std::abs (frame[i]));
        for (size_t p = 1; p < phases.size(); ++p)
        {
            const auto& phase = phases[p];
            std::fill (y, y + count, 0.0f);
            for (int k = 0; k < taps; ++k)
            {
                const float c = phase[(size_t) k];
                const float* x = newest - k;
                for (int i = 0; i < count; ++i)
                    y[i] += c * x[i];
            }
            for (int i = 0; i < count; ++i)
                envelope[i] = std::max (envelope[i], std::abs (y[i]));
        }
        std::copy (line.begin() + count, line.begin() + count + kept, line.begin());
    }
}
