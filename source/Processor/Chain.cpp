#include "Processor/VelmoraProcessor.h"
#include "dsp/Decibels.h"

#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;

bool isOn (const std::atomic<float>* choice) noexcept { return choice->load (std::memory_order_relaxed) < 0.5f; }
float value (const std::atomic<float>* p) noexcept { return p->load (std::memory_order_relaxed); }
} // namespace

void VelmoraProcessor::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    dynEq.attach (apvts, "fq");
    dynEq.prepare (sampleRate);

    for (int c = 0; c < 2; ++c)
    {
        denoisers[(size_t) c].prepare (sampleRate);
        for (auto& section : highPass[(size_t) c])
            section.reset();
        clarity[(size_t) c].reset();
    }

    lastHpfHz = -1.0f;
    lastClarityDb = -100.0f;
    lastClarityHz = -1.0f;

    inputGain.reset (sampleRate, 0.05);
    inputGain.setCurrentAndTarget (kel::dbToGain (value (params.gain)));
    outputGain.reset (sampleRate, 0.05);
    outputGain.setCurrentAndTarget (kel::dbToGain (value (params.out)));

    for (auto& line : dryDelay)
        line.assign ((size_t) denoisers[0].frameSize(), 0.0f);
    dryDelayPos = 0;

    bypassMix.reset (sampleRate, 0.03);
    bypassMix.setCurrentAndTarget (isOn (params.bypass) ? 0.0f : 1.0f);

    nrActive = isOn (params.nrbyp);
    latencySamples = nrActive ? denoisers[0].frameSize() : 0;
    setLatencySamples (latencySamples.load());
}

void VelmoraProcessor::designHighPass (float hz)
{
    // Fourth-order Butterworth as two sections; the corner is never clamped (its range ends at 200 Hz).
    const double w = 2.0 * pi * hz / sampleRate;
    const double cosw = std::cos (w), sinw = std::sin (w);
    const double qs[2] = { 0.5412, 1.3066 };

    for (int k = 0; k < 2; ++k)
    {
        const double alpha = sinw / (2.0 * qs[k]);
        const double a0 = 1.0 + alpha;
        for (auto& channel : highPass)
            channel[(size_t) k].setCoefficients ((1.0 + cosw) / 2.0 / a0, -(1.0 + cosw) / a0, (1.0 + cosw) / 2.0 / a0,
                                                 -2.0 * cosw / a0, (1.0 - alpha) / a0);
    }
    lastHpfHz = hz;
}

void VelmoraProcessor::designClarity (float gainDb, float hz)
{
    const double fc = std::min ((double) hz, 0.45 * sampleRate);
    const double w = 2.0 * pi * fc / sampleRate;
    const double A = std::pow (10.0, gainDb / 40.0);
    const double alpha = std::sin (w) / 1.8;
    const double a0 = 1.0 + alpha / A;
    const double b1 = -2.0 * std::cos (w) / a0;

    for (auto& section : clarity)
        section.setCoefficients ((1.0 + alpha * A) / a0, b1, (1.0 - alpha * A) / a0, b1, (1.0 - alpha / A) / a0);
    lastClarityDb = gainDb;
    lastClarityHz = hz;
}

void VelmoraProcessor::switchNoiseReduction (bool on)
{
    nrActive = on;
    if (on)
    {
        for (auto& d : denoisers)
            d.reset();
        for (auto& line : dryDelay)
            std::fill (line.begin(), line.end(), 0.0f);
        dryDelayPos = 0;
        latencySamples = denoisers[0].frameSize();
    }
    else
    {
        latencySamples = 0;
    }
    triggerAsyncUpdate();
}

void VelmoraProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    const int activeChannels = std::min (numChannels, 2);

    if (const float hz = value (params.hpf); hz != lastHpfHz)
        designHighPass (hz);

    const float clarityDb = isOn (params.clarbyp) ? value (params.clar) : 0.0f;
    if (const float hz = value (params.clarf); clarityDb != lastClarityDb || hz != lastClarityHz)
        designClarity (clarityDb, hz);

    inputGain.setTarget (kel::dbToGain (value (params.gain)));
    outputGain.setTarget (kel::dbToGain (value (params.out)));
    bypassMix.setTarget (isOn (params.bypass) ? 0.0f : 1.0f);

    if (const bool nrWanted = isOn (params.nrbyp); nrWanted != nrActive)
        switchNoiseReduction (nrWanted);

    const int delayLength = (int) dryDelay[0].size();
    float* const* channels = buffer.getArrayOfWritePointers();

    if (isOn (params.bypass) && activeChannels > 0)
        dynEq.process (channels, activeChannels, numSamples);

    for (int n = 0; n < numSamples; ++n)
    {
        const float gi = inputGain.next();
        const float go = outputGain.next();
        float dry[2] = {}, y[2] = {};

        for (int c = 0; c < activeChannels; ++c)
        {
            const float x = channels[c][n];
            if (nrActive)
            {
                dry[c] = dryDelay[(size_t) c][(size_t) dryDelayPos];
                dryDelay[(size_t) c][(size_t) dryDelayPos] = x;
            }
            else
            {
                dry[c] = x;
            }

            float v = gi * x;
            for (auto& section : highPass[(size_t) c])
                v = section.process (v);

            if (nrActive)
                v = denoisers[(size_t) c].process (v);

            y[c] = clarity[(size_t) c].process (v);
        }

        const float b = bypassMix.next();
        for (int c = 0; c < activeChannels; ++c)
            channels[c][n] = b * dry[c] + (1.0f - b) * go * y[c];

        if (nrActive && ++dryDelayPos == delayLength)
            dryDelayPos = 0;
    }

    if (activeChannels > 0)
        dynEq.audition (channels, activeChannels, numSamples, soloBand.load (std::memory_order_relaxed));

    for (int c = activeChannels; c < numChannels; ++c)
        buffer.clear (c, 0, numSamples);
}
