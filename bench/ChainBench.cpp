/*
 * Measures how fast the processor's chain and some of its modules run, as seconds of audio per
 * second of CPU time. Each benchmark builds and configures its own objects, then hands a step to
 * runBlocks, which feeds it a looping test signal in stereo blocks. The chain cases go through
 * processBlock after prepareToPlay, while the module cases call one stage directly and split
 * blocks where the stage has a maxBlock limit. Parameters are set before preparation, so the timed
 * loop sees fixed settings.
 */
#include "Processor/VelmoraProcessor.h"
#include "VoiceLike.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// Takes v in the parameter's own units and normalises it, because setValueNotifyingHost expects 0
// to 1. The id must be one the processor registers, since the pointer is used directly.
void setReal (VelmoraProcessor& p, const char* id, float v)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (v));
}

// Runs stereo blocks (512 samples unless given) through `process` and reports seconds of audio
// per second of CPU.
template <typename Process>
void runBlocks (benchmark::State& state, Process&& process, int size = blockSize)
{
    // Built before the timed loop, so generating the signal costs nothing in the result.
    const auto source = voiceLike (rate);
    juce::AudioBuffer<float> block (2, size);
    int offset = 0;
    for (auto _ : state)
    {
        // Refills the block each time because the step overwrites it in place; without this, later
        // iterations would process their own output. The copy is inside the timed region.
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, offset, size);
        process (block);
        // Makes the result count as used, so the compiler cannot drop the processing.
        benchmark::DoNotOptimize (block.getReadPointer (0));
        // Keeps offset + size within the source. With 48000 samples and blocks of 512 the modulus
        // is 47488: after offset 47104 comes 47616, which wraps to 128, so later passes cut the
        // signal at different places.
        offset = (offset + size) % (source.getNumSamples() - size);
    }
    // kIsRate divides by the measured time. 1000 iterations of 512 samples are about 10.67 s of
    // audio; done in 0.1 s of CPU time they report roughly 107.
    state.counters["xRT"] = benchmark::Counter ((double) state.iterations() * size / rate, benchmark::Counter::kIsRate);
}

// Prepares with the same block size that runBlocks then delivers, so the two must stay in step.
// The MIDI buffer is empty and reused, which keeps allocation out of the loop.
void runChain (benchmark::State& state, VelmoraProcessor& p, int size = blockSize)
{
    p.prepareToPlay (rate, size);
    juce::MidiBuffer midi;
    runBlocks (state, [&] (juce::AudioBuffer<float>& block) { p.processBlock (block, midi); }, size);
}

// Switches on bands 1 to 8 with gains alternating between +2 and -2, each with its dynamic switch
// on and a range of -6.
void eightDynamicBells (VelmoraProcessor& p)
{
    const float freqs[] = { 120.0f, 250.0f, 500.0f, 1000.0f, 2000.0f, 3500.0f, 6000.0f, 10000.0f };
    for (int b = 0; b < 8; ++b)
    {
        // Band numbers in ids start at 1, so b = 0 with "on" gives "fq1on". The temporary string
        // lives until the end of the setReal call, which is as long as its raw pointer is needed.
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
    // The equaliser is driven without prepareToPlay or processBlock, so it is attached to the
    // parameters and prepared here by hand.
    p.dynEq.attach (p.apvts, "fq");
    p.dynEq.prepare (rate);
    runBlocks (state, [&] (juce::AudioBuffer<float>& block) {
        p.dynEq.process (block.getArrayOfWritePointers(), 2, block.getNumSamples());
    });
}

// One module on its own, stereo, fed the voice-like signal.
template <typename Module, typename Setup, typename Step>
void runModule (benchmark::State& state, Setup&& setup, Step&& step)
{
    // One instance per channel, so filter or envelope state never mixes between left and right.
    std::array<Module, 2> modules;
    for (auto& m : modules)
        setup (m);
    runBlocks (state, [&] (juce::AudioBuffer<float>& block) {
        for (int c = 0; c < 2; ++c)
        {
            auto* x = block.getWritePointer (c);
            for (int i = 0; i < block.getNumSamples(); ++i)
                x[i] = step (modules[(size_t) c], x[i]);
        }
    });
}

void moduleDenoiser (benchmark::State& state)
{
    runModule<Denoiser> (state, [] (Denoiser& d) { d.prepare (rate); }, [] (Denoiser& d, float x) { return d.process (x, 0.1f); });
}

void moduleGate (benchmark::State& state)
{
    // A single gate sees both channels and yields one gain per sample, applied equally to left and
    // right.
    Gate gate;
    gate.prepare (rate);
    gate.setParameters (true, -40.0f);
    std::array<float, Gate::maxBlock> gains;
    runBlocks (state, [&] (juce::AudioBuffer<float>& block) {
        // The gains array holds maxBlock values, so a longer block is taken in pieces and the last
        // piece may be shorter.
        for (int start = 0; start < block.getNumSamples(); start += Gate::maxBlock)
        {
            const int n = std::min (Gate::maxBlock, block.getNumSamples() - start);
            auto* l = block.getWritePointer (0, start);
            auto* r = block.getWritePointer (1, start);
            gate.process (l, r, gains.data(), n);
            for (int i = 0; i < n; ++i)
            {
                l[i] *= gains[(size_t) i];
                r[i] *= gains[(size_t) i];
            }
        }
    });
}

void moduleBody (benchmark::State& state)
{
    std::array<BodyStage, 2> bodies;
    for (auto& b : bodies)
    {
        b.prepare (rate);
        b.setParameters (6.0f, 110.0f);
    }
    // processChannels takes both channels' stages at once through an array of pointers; the bodies
    // array must outlive it.
    BodyStage* pair[2] = { &bodies[0], &bodies[1] };
    runBlocks (state, [&] (juce::AudioBuffer<float>& block) {
        for (int start = 0; start < block.getNumSamples(); start += BodyStage::maxBlock)
        {
            float* x[2] = { block.getWritePointer (0, start), block.getWritePointer (1, start) };
            BodyStage::processChannels (pair, x, x, 2, std::min (BodyStage::maxBlock, block.getNumSamples() - start), 1.0f);
        }
    });
}

void moduleCompressor (benchmark::State& state)
{
    Compressor compressor;
    compressor.prepare (rate);
    compressor.setParameters (true, -24.0f, 1.0f, 0);
    std::array<float, Compressor::maxBlock> peaks, gains;
    runBlocks (state, [&] (juce::AudioBuffer<float>& block) {
        for (int start = 0; start < block.getNumSamples(); start += Compressor::maxBlock)
        {
            const int n = std::min (Compressor::maxBlock, block.getNumSamples() - start);
            auto* l = block.getWritePointer (0, start);
            auto* r = block.getWritePointer (1, start);
            // The detector gets the louder channel at each sample: -0.5 and 0.3 give 0.5. Both
            // channels then receive the same gain, which keeps the stereo balance.
            for (int i = 0; i < n; ++i)
                peaks[(size_t) i] = std::max (std::abs (l[i]), std::abs (r[i]));
            compressor.process (peaks.data(), gains.data(), n);
            for (int i = 0; i < n; ++i)
            {
                l[i] *= gains[(size_t) i];
                r[i] *= gains[(size_t) i];
            }
        }
    });
}

void moduleEnhancer (benchmark::State& state)
{
    std::array<kel::Enhancer, 2> enhancers;
    for (auto& e : enhancers)
        e.prepare (rate);
    kel::Enhancer* pair[2] = { &enhancers[0], &enhancers[1] };
    // One constant value per sample, sized to the longest piece the loop below can pass.
    const std::vector<float> wet (kel::Enhancer::maxBlock, 0.41f);
    runBlocks (state, [&] (juce::AudioBuffer<float>& block) {
        for (int start = 0; start < block.getNumSamples(); start += kel::Enhancer::maxBlock)
        {
            float* x[2] = { block.getWritePointer (0, start), block.getWritePointer (1, start) };
            kel::Enhancer::processChannels (pair, x, wet.data(), x, 2, std::min (kel::Enhancer::maxBlock, block.getNumSamples() - start), 0.5f);
        }
    });
}

void moduleTamer (benchmark::State& state)
{
    std::array<kel::Tamer, 2> tamers;
    for (auto& t : tamers)
    {
        t.prepare (rate);
        t.setParameters (30.0f, false);
    }
    kel::Tamer* pair[2] = { &tamers[0], &tamers[1] };
    runBlocks (state, [&] (juce::AudioBuffer<float>& block) {
        for (int start = 0; start < block.getNumSamples(); start += kel::Tamer::maxBlock)
        {
            float* x[2] = { block.getWritePointer (0, start), block.getWritePointer (1, start) };
            kel::Tamer::processChannels (pair, x, x, 2, std::min (kel::Tamer::maxBlock, block.getNumSamples() - start));
        }
    });
}

// Restores the example file through setStateInformation, the same path a host uses for saved
// state. Call it before the chain is prepared.
void loadVoicePreset (VelmoraProcessor& p)
{
    juce::MemoryBlock preset;
    juce::File (DRAVIX_EXAMPLES).getChildFile ("voice-clean.preset").loadFileAsData (preset);
    p.setStateInformation (preset.getData(), (int) preset.getSize());
}

void chainVoicePreset (benchmark::State& state)
{
    VelmoraProcessor p;
    loadVoicePreset (p);
    runChain (state, p);
}

// The same in the 128-sample periods of a live JACK client.
void chainVoicePresetLivePeriod (benchmark::State& state)
{
    VelmoraProcessor p;
    loadVoicePreset (p);
    runChain (state, p, 128);
}

// And with the thread asleep for a period before each block, untimed, as a live client's thread
// is between its cycles: every block starts on whatever the other threads left in the caches.
void chainVoicePresetWokenEachPeriod (benchmark::State& state)
{
    VelmoraProcessor p;
    loadVoicePreset (p);
    // Prepared here rather than through runChain, because the step needs the pause around the
    // sleep.
    p.prepareToPlay (rate, 128);
    juce::MidiBuffer midi;
    runBlocks (state, [&] (juce::AudioBuffer<float>& block) {
        state.PauseTiming();
        // 128 samples at 48000 Hz last 2.667 ms, hence 2667 microseconds. Change it together with
        // the block size.
        std::this_thread::sleep_for (std::chrono::microseconds (2667));
        state.ResumeTiming();
        p.processBlock (block, midi);
    }, 128);
}

void chainEverythingOn (benchmark::State& state)
{
    VelmoraProcessor p;
    eightDynamicBells (p);
    // Must follow eightDynamicBells, which turned the dynamic switch on for all eight bands; bands
    // 1 to 4 keep it.
    for (int b = 5; b <= 8; ++b) // four of the eight static
        setReal (p, ("fq" + juce::String (b) + "dyn").toRawUTF8(), 0.0f);
    const std::pair<const char*, float> settings[] = {
        { "gain", 6 }, { "hpf", 80 }, { "gatebyp", 0 }, { "gate", -50 }, { "nrbyp", 0 }, { "nr", 12 }, { "body", 4 },
        { "clar", 3 }, { "thr", -24 }, { "enh", 50 }, { "enhs", 0 }, { "harshbyp", 0 }, { "harsh", 25 }, { "out", -1 } };
    for (auto& [id, v] : settings)
        setReal (p, id, v);
    runChain (state, p);
}

// Keeps all eight bands dynamic and sets fewer other parameters than chainEverythingOn; those not
// named here stay at the processor's defaults.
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

// Process CPU time includes work done on any other thread of the process, so xRT covers more than
// the calling thread.
BENCHMARK (chainDefault)->Name ("Chain/Default")->MeasureProcessCPUTime();
BENCHMARK (dynEqEightDynamicBells)->Name ("DynEq/EightDynamicBells")->MeasureProcessCPUTime();
BENCHMARK (chainFrameAllOn)->Name ("Chain/FrameAllOn")->MeasureProcessCPUTime();
BENCHMARK (chainVoicePreset)->Name ("Chain/VoicePreset")->MeasureProcessCPUTime();
BENCHMARK (chainVoicePresetLivePeriod)->Name ("Chain/VoicePreset128")->MeasureProcessCPUTime();
// The iteration count is fixed because the untimed sleeps do not count towards the library's
// minimum time, and it would otherwise choose far more. 3000 periods of 2.667 ms sleep for about 8
// s.
BENCHMARK (chainVoicePresetWokenEachPeriod)->Name ("Chain/VoicePreset128WokenEachPeriod")->MeasureProcessCPUTime()->Iterations (3000);
BENCHMARK (chainEverythingOn)->Name ("Chain/EverythingOn")->MeasureProcessCPUTime();
BENCHMARK (moduleDenoiser)->Name ("Module/Denoiser")->MeasureProcessCPUTime();
BENCHMARK (moduleGate)->Name ("Module/Gate")->MeasureProcessCPUTime();
BENCHMARK (moduleBody)->Name ("Module/Body")->MeasureProcessCPUTime();
BENCHMARK (moduleCompressor)->Name ("Module/Compressor")->MeasureProcessCPUTime();
BENCHMARK (moduleEnhancer)->Name ("Module/Enhancer")->MeasureProcessCPUTime();
BENCHMARK (moduleTamer)->Name ("Module/Tamer")->MeasureProcessCPUTime();

int main (int argc, char** argv)
{
    // Must exist before any processor is built and outlive them all. The registrations above only
    // store functions; the processors are made inside RunSpecifiedBenchmarks.
    const juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    // Initialize removes the flags it knows, so anything left over is a mistake and ends the run
    // with 1.
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
