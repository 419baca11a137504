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

// Runs 512-sample stereo blocks of a voice-like signal and reports seconds of audio per second of CPU.
void runChain (benchmark::State& state, VelmoraProcessor& p)
{
    p.prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> source (2, blockSize * 64), block (2, blockSize);
    juce::Random r (7);
    for (int i = 0; i < source.getNumSamples(); ++i)
    {
        const float voice = 0.3f * std::sin (2.0f * juce::MathConstants<float>::pi * 180.0f * (float) i / (float) rate)
                            * (0.6f + 0.4f * std::sin ((float) i * 0.0007f));
        for (int c = 0; c < 2; ++c)
            source.setSample (c, i, voice + 0.01f * (r.nextFloat() - 0.5f));
    }

    juce::MidiBuffer midi;
    int offset = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, offset, blockSize);
        p.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        offset = (offset + blockSize) % source.getNumSamples();
    }
    state.counters["xRT"] = benchmark::Counter ((double) state.iterations() * blockSize / rate, benchmark::Counter::kIsRate);
}

void chainDefault (benchmark::State& state)
{
    VelmoraProcessor p;
    runChain (state, p);
}

void chainFrameAllOn (benchmark::State& state)
{
    VelmoraProcessor p;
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
