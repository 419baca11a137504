#pragma once

#include "dsp/Avx512.h"
#include "dsp/Biquad.h"
#include "dsp/BodyStage.h"
#include "dsp/Compressor.h"
#include "dsp/Denoiser.h"
#include "dsp/Enhancer.h"
#include "dsp/Gate.h"
#include "dsp/LinearSmoother.h"
#include "dsp/Scope.h"
#include "dsp/Tamer.h"
#include "eq/DynEq.h"
#include "share/AutomixFollower.h"
#include "share/GainReductionInfo.h"
#include "share/InstanceLink.h"
#include "share/SpectrumShare.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

// JUCE 7's VST3 wrapper finds its client extensions on the processor itself, so the processor
// carries them and hands the calls to its `grInfo`.
class VelmoraProcessor : public juce::AudioProcessor, public juce::VST3ClientExtensions
{
public:
    VelmoraProcessor();
    ~VelmoraProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout();

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void updateTrackProperties (const TrackProperties& properties) override;
    int32_t queryIEditController (const Steinberg::TUID iid, void** obj) override { return grInfo.queryIEditController (iid, obj); }
    void setIComponentHandler (Steinberg::FUnknown* handler) override { grInfo.setIComponentHandler (handler); }

    juce::AudioProcessorValueTreeState apvts;
    kel::DynEq dynEq;
    kel::Scope scope;
    kel::SpectrumShare share;

    std::atomic<bool> eqOpen { true };
    std::atomic<float> tamerDetectDb { 0.0f };
    std::atomic<float> compReductionDb { 0.0f };
    std::atomic<float> gateMeterDb { 0.0f };
    std::atomic<int> soloBand { -1 };
    std::atomic<int> latencySamples { 0 };
    std::atomic<int> automixStatus { 0 }; // 0 off, 1 matched by channel, 2 by fingerprint, 3 searching

    kel::GainReductionInfo grInfo;
    std::unique_ptr<kel::InstanceLink> instanceLink;

    // The instance's background work on one timer, the shared spectrum store every 50 ms and the
    // link every other tick: a timer for each would wake the host's message thread once for
    // each, as their ticks drift apart. While an editor is on screen the work rides on its
    // window's frames instead, which wake the thread anyway, and the timer is held off; it takes
    // over again within two periods of the frames stopping.
    struct BackgroundTick : juce::Timer
    {
        static constexpr int periodMs = 50;
        explicit BackgroundTick (VelmoraProcessor& p) : processor (p) {}
        void timerCallback() override;
        void onFrame();
        void run();
        VelmoraProcessor& processor;
        unsigned count = 0;
    };
    BackgroundTick background { *this };

    // Keeps `amx` equal across every instance of the user through the mic table; the link runs
    // it at the start of each tick.
    void followAutomixSwitch();

    // Tells the host about a latency the audio path changed; runs on the message thread, on the
    // link's tick: the audio path posts nothing, and a timer of its own would wake an idle host
    // fifty times a second for a change that comes with a switch.
    void reportLatency();

private:
    // Gives the shared tables to the parts that use them once the process has them: another
    // program may hold the shared folder's lock when the instance is made, and the tables then
    // arrive on a later background tick.
    void joinSharedTables();
    void prepareChain (double sampleRate);
    void designHighPass (float hz);
    void designClarity (float gainDb, float hz);
    void switchNoiseReduction (bool on);
    float enhancerWetTarget() const noexcept;
    KEL_SHARED_BODY float processSlice (float* const* io, int numChannels, int length, int offset, bool tamerOn,
                                        float noiseFloor, float preserveAmount, float automixWeight) noexcept;
    KEL_AVX512 float processSliceAvx512 (float* const* io, int numChannels, int length, int offset, bool tamerOn,
                                         float noiseFloor, float preserveAmount, float automixWeight) noexcept;

    // Per-sample values of one slice of a block, passed from module to module.
    static constexpr int sliceSize = kel::Enhancer::maxBlock;
    static_assert (sliceSize == kel::Tamer::maxBlock && sliceSize == BodyStage::maxBlock && sliceSize == Gate::maxBlock
                       && sliceSize == Compressor::maxBlock, "the modules share the slice size");
    using SliceBuffer = std::array<float, sliceSize>;
    struct Slice
    {
        SliceBuffer gi, go, wet, mix, gg, gc, peak, bodySum, enhSum, traceMix, traceEnhancer;
        std::array<SliceBuffer, 2> dry, work, bodied, enhanced;
    };
    Slice slice;

    // Read lock-free on the audio thread; fetched once in the constructor.
    struct RawParams
    {
        std::atomic<float>*gain, *hpf, *nr, *clar, *clarf, *thr, *out, *enh, *bypass, *nrbyp, *thrbyp, *enhbyp,
            *clarbyp, *enhs, *enhad, *gate, *gatebyp, *harsh, *harshbyp, *harshhi, *body, *bodybyp, *bodyv, *amx;
    };

    double sampleRate = 48000.0;

    std::array<Denoiser, 2> denoisers;
    Gate gate;
    std::array<BodyStage, 2> bodies;
    Compressor compressor;
    std::array<kel::Enhancer, 2> enhancers;
    std::array<kel::Tamer, 2> tamers;
    kel::LinearSmoother inputGain, outputGain, bypassMix, enhancerWet;
    std::array<std::array<kel::Biquad, 2>, 2> highPass;
    std::array<kel::Biquad, 2> clarity;
    float lastHpfHz = -1.0f, lastClarityDb = -100.0f, lastClarityHz = -1.0f;
    std::array<std::vector<float>, 2> dryDelay;
    int dryDelayPos = 0;
    bool nrActive = false;

    RawParams params;
    std::atomic<uint8_t*> mics { nullptr }; // the shared mic table, null while unavailable; the audio thread reads it
    static_assert (std::atomic<uint8_t*>::is_always_lock_free);
    bool amxSyncStarted = false;
    std::atomic<bool> amxSyncRestored { false };
    int amxSyncLast = 0;
    uint32_t amxSyncSeen = 0;
    AutomixFollower automix;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraProcessor)
};
