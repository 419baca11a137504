#include "Processor/VelmoraProcessor.h"
#include "dsp/Decibels.h"

#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;

bool isOn (const std::atomic<float>* choice) noexcept { return choice->load (std::memory_order_relaxed) < 0.5f; }
float value (const std::atomic<float>* p) noexcept { return p->load (std::memory_order_relaxed); }
} // namespace

float VelmoraProcessor::enhancerWetTarget() const noexcept
{
    return isOn (params.enhbyp) ? kel::Enhancer::wetFromPercent (value (params.enh)) : 0.0f;
}

void VelmoraProcessor::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    dynEq.attach (apvts, "fq");
    dynEq.prepare (sampleRate);

    for (size_t c = 0; c < 2; ++c)
    {
        denoisers[c].prepare (sampleRate);
        for (auto& section : highPass[c])
            section.reset();
        clarity[c].reset();
        bodies[c].prepare (sampleRate);
        tamers[c].prepare (sampleRate);
    }

    lastHpfHz = -1.0f;
    lastClarityDb = -100.0f;
    lastClarityHz = -1.0f;

    compressor.prepare (sampleRate);
    gate.prepare (sampleRate);

    inputGain.reset (sampleRate, 0.05);
    inputGain.setCurrentAndTarget (kel::dbToGain (value (params.gain)));
    outputGain.reset (sampleRate, 0.05);
    outputGain.setCurrentAndTarget (kel::dbToGain (value (params.out)));

    for (auto& enhancer : enhancers)
    {
        enhancer.adaptive = isOn (params.enhad);
        enhancer.prepare (sampleRate);
    }

    for (auto& line : dryDelay)
        line.assign ((size_t) denoisers[0].frameSize(), 0.0f);
    dryDelayPos = 0;

    bypassMix.reset (sampleRate, 0.03);
    bypassMix.setCurrentAndTarget (isOn (params.bypass) ? 0.0f : 1.0f);
    enhancerWet.reset (sampleRate, 0.05);
    enhancerWet.setCurrentAndTarget (enhancerWetTarget());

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

    for (size_t k = 0; k < 2; ++k)
    {
        const double alpha = sinw / (2.0 * qs[k]);
        const double a0 = 1.0 + alpha;
        for (auto& channel : highPass)
            channel[k].setCoefficients ((1.0 + cosw) / 2.0 / a0, -(1.0 + cosw) / a0, (1.0 + cosw) / 2.0 / a0,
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
    enhancerWet.setTarget (enhancerWetTarget());
    bypassMix.setTarget (isOn (params.bypass) ? 0.0f : 1.0f);

    const float enh = value (params.enh);
    const float preserveChoice = value (params.enhs);
    const float preserveAmount = preserveChoice > 1.5f ? std::min (0.0107f * enh, 0.9f)
                                                       : (preserveChoice < 0.5f ? 0.008f * enh : 0.0f);
    for (auto& enhancer : enhancers)
        enhancer.adaptive = isOn (params.enhad);

    if (const bool nrWanted = isOn (params.nrbyp); nrWanted != nrActive)
        switchNoiseReduction (nrWanted);

    const float bodyDb = isOn (params.bodybyp) ? value (params.body) : 0.0f;
    const float bodyHz = value (params.bodyv) > 0.5f ? 200.0f : 110.0f;
    for (auto& body : bodies)
        body.setParameters (bodyDb, bodyHz);

    const bool tamerOn = isOn (params.harshbyp);
    for (auto& tamer : tamers)
        tamer.setParameters (value (params.harsh), value (params.harshhi) > 0.5f);

    const float nr = value (params.nr);
    const float noiseFloor = ! isOn (params.nrbyp) ? 1.0f : (nr < 100.0f ? std::pow (10.0f, -nr / 20.0f) : 0.0f);

    const float automixWeight = 1.0f;
    compressor.setParameters (isOn (params.thrbyp), value (params.thr), 1.0f, 0);
    gate.setParameters (isOn (params.gatebyp), value (params.gate));

    float* const* channels = buffer.getArrayOfWritePointers();
    if (isOn (params.bypass) && activeChannels > 0)
        dynEq.process (channels, activeChannels, numSamples);

    const int delayLength = (int) dryDelay[0].size();
    const float k = 1.0f / (float) std::max (activeChannels, 1);
    float tamerDetect = 0.0f;

    for (int n = 0; n < numSamples; ++n)
    {
        const float gi = inputGain.next();
        const float go = outputGain.next();
        float dry[2] = {}, h[2] = {}, y[2] = {}, out[2] = {};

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
            h[c] = v;
        }

        const float gg = gate.process (h[0], h[1]);

        float peak = 0.0f, bodySum = 0.0f;
        for (int c = 0; c < activeChannels; ++c)
        {
            float v = h[c] * gg;
            if (nrActive)
                v = denoisers[(size_t) c].process (v, noiseFloor);
            const float bodied = bodies[(size_t) c].process (v, automixWeight);
            bodySum += bodied - v;
            y[c] = clarity[(size_t) c].process (bodied);
            peak = std::max (peak, std::abs (y[c]));
        }

        const float gc = compressor.process (peak);
        const float wet = enhancerWet.next();

        float enhSum = 0.0f;
        float z[2] = {};
        for (int c = 0; c < activeChannels; ++c)
        {
            const float u = gc * y[c];
            float e = enhancers[(size_t) c].process (u, wet, preserveAmount);
            enhSum += go * (e - u);
            if (tamerOn)
            {
                e = tamers[(size_t) c].process (e);
                tamerDetect = std::max (tamerDetect, tamers[(size_t) c].detect);
            }
            z[c] = go * e;
        }

        const float b = bypassMix.next();
        for (int c = 0; c < activeChannels; ++c)
            channels[c][n] = out[c] = b * dry[c] + (1.0f - b) * z[c];

        scope.write (n, (out[0] + out[1]) * k, enhSum * k * (1.0f - b), bodySum * gc * go * k * (1.0f - b));

        if (nrActive && ++dryDelayPos == delayLength)
            dryDelayPos = 0;
    }

    scope.publish (numSamples);

    if (activeChannels > 0)
        dynEq.audition (channels, activeChannels, numSamples, soloBand.load (std::memory_order_relaxed));

    for (int c = activeChannels; c < numChannels; ++c)
        buffer.clear (c, 0, numSamples);

    tamerDetectDb = tamerDetect;
    compReductionDb = compressor.takeReductionDb();
    gateMeterDb = gate.takeMeterDb();
}
