#pragma once

#include "Processor/VelmoraProcessor.h"

#include <cmath>
#include <functional>
#include <vector>

// Sets a parameter in its own units, as a host's automation would.
inline void setReal (VelmoraProcessor& processor, const char* id, float realValue)
{
    auto* p = processor.apvts.getParameter (id);
    jassert (p != nullptr);
    p->setValueNotifyingHost (p->convertTo0to1 (realValue));
}

// Drives a processor as a host would: set parameters in real units, prepare, feed blocks.
struct ProcessorHarness
{
    VelmoraProcessor processor;
    juce::MidiBuffer midi;

    void set (const char* id, float realValue) { setReal (processor, id, realValue); }

    void prepare (double rate, int block = 512) { processor.prepareToPlay (rate, block); }

    // Runs the whole signal through in blocks and returns it processed.
    std::vector<std::vector<float>> run (std::vector<std::vector<float>> signal, int block = 512)
    {
        const int channels = (int) signal.size();
        const int length = channels > 0 ? (int) signal[0].size() : 0;
        for (int start = 0; start < length; start += block)
        {
            const int n = std::min (block, length - start);
            std::vector<float*> pointers;
            for (auto& ch : signal)
                pointers.push_back (ch.data() + start);
            juce::AudioBuffer<float> buffer (pointers.data(), channels, n);
            processor.processBlock (buffer, midi);
        }
        return signal;
    }
};

inline std::vector<float> sine (double freq, double rate, int length, float amplitude = 0.5f)
{
    std::vector<float> s ((size_t) length);
    for (int i = 0; i < length; ++i)
        s[(size_t) i] = amplitude * (float) std::sin (2.0 * M_PI * freq * i / rate);
    return s;
}

inline std::vector<float> noise (int length, juce::int64 seed, float amplitude = 0.5f)
{
    juce::Random r (seed);
    std::vector<float> s ((size_t) length);
    for (auto& x : s)
        x = amplitude * (2.0f * r.nextFloat() - 1.0f);
    return s;
}

// Level of b relative to a over [from, end), in dB.
inline double levelDb (const std::vector<float>& a, const std::vector<float>& b, size_t from)
{
    double ea = 0.0, eb = 0.0;
    for (size_t i = from; i < a.size(); ++i)
    {
        ea += (double) a[i] * a[i];
        eb += (double) b[i] * b[i];
    }
    return 10.0 * std::log10 (eb / ea);
}

// Mean power of x[from, to) in dB.
inline double rmsDb (const std::vector<float>& x, size_t from, size_t to)
{
    double e = 0.0;
    for (size_t i = from; i < to; ++i)
        e += (double) x[i] * x[i];
    return 10.0 * std::log10 (e / (double) (to - from) + 1.0e-30);
}
