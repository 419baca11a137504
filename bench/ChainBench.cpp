#include "Processor/VelmoraProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

void setReal (VelmoraProcessor& p, const char* id, float v)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (v));
}

// A second of a voice-like signal: a 180 Hz buzz rich in harmonics with a syllable-rate
// envelope, over a little noise.
juce::AudioBuffer<float> voiceLike()
{
    juce::AudioBuffer<float> source (2, (int) rate);
    juce::Random r (7);
    for (int i = 0; i < source.getNumSamples(); ++i)
    {
        const float t = (float) i / (float) rate;
        float buzz = 0.0f;
        for (int h = 1; h <= 12; ++h)
            buzz += std::sin (2.0f * juce::MathConstants<float>::pi * 180.0f * (float) h * t) / (float) h;
        const float syllables = 0.5f + 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 4.0f * t);
        for (int c = 0; c < 2; ++c)
            source.setSample (c, i, 0.15f * buzz * syllables + 0.01f * (r.nextFloat() - 0.5f));
    }
    return source;
}

// Runs 512-sample stereo blocks through `process` and reports seconds of audio per second of CPU.
template <typename Process>
void runBlocks (benchmark::State& state, Process&& process)
{
    const auto source = voiceLike();
    juce::AudioBuffer<float> block (2, blockSize);
    int offset = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, offset, blockSize);
        process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        offset = (offset + blockSize) % (source.getNumSamples() - blockSize);
    }
    state.counters["xRT"] = benchmark::Counter ((double) state.iterations() * blockSize / rate, benchmark::Counter::kIsRate);
}

void runChain (benchmark::State& state, VelmoraProcessor& p)
{
    p.prepareToPlay (rate, blockSize);
    juce::MidiBuffer midi;
    runBlocks (state, [&] (juce::AudioBuffer<float>& block) { p.processBlock (block, midi); });
}

void eightDynamicBells (VelmoraProcessor& p)
{
    const float freqs[] = { 120.0f, 250.0f, 500.0f, 1000.0f, 2000.0f, 3500.0f, 6000.0f, 10000.0f };
    for (int b = 0; b < 8; ++b)
    {
        const auto id = [b] (const char* s) { return ("fq" + juce::String (b + 1) + s); };
        setReal (p, id ("on").toRawUTF8(), 1.0f);
        setReal (p, id ("f").toRawUTF8(), freqs[b]);
        setReal (p, id ("g").toRawUTF8(), b % 2 == 0 ? 2.0f : -2.0f);
        setReal (p, id ("dyn").toRawUTF8(), 1.0f);
        setReal (p, id ("rng").toRawUTF8(), -6.0f);
    }
}

void chainDefault (benchmark::State& state)
{
    VelmoraProcessor p;
    runChain (state, p);
}

void dynEqEightDynamicBells (benchmark::State& state)
{
    VelmoraProcessor p;
    eightDynamicBells (p);
    p.dynEq.attach (p.apvts, "fq");
    p.dynEq.prepare (rate);
    runBlocks (state, [&] (juce::AudioBuffer<float>& block) {
        p.dynEq.process (block.getArrayOfWritePointers(), 2, block.getNumSamples());
    });
}

void chainFrameAllOn (benchmark::State& state)
{
    VelmoraProcessor p;
    eightDynamicBells (p);
    setReal (p, "gain", 6.0f);
    setReal (p, "hpf", 80.0f);
    setReal (p, "nrbyp", 0.0f);
    setReal (p, "nr", 12.0f);
    setReal (p, "clar", 4.0f);
    setReal (p, "out", -3.0f);
    runChain (state, p);
}
} // namespace

BENCHMARK (chainDefault)->Name ("Chain/Default")->MeasureProcessCPUTime();
BENCHMARK (dynEqEightDynamicBells)->Name ("DynEq/EightDynamicBells")->MeasureProcessCPUTime();
BENCHMARK (chainFrameAllOn)->Name ("Chain/FrameAllOn")->MeasureProcessCPUTime();

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
