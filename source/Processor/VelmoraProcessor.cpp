#include "Processor/VelmoraProcessor.h"
#include "share/SharedTables.h"

namespace
{
std::atomic<float>* rawParam (juce::AudioProcessorValueTreeState& apvts, const char* id)
{
    auto* p = apvts.getRawParameterValue (id);
    jassert (p != nullptr);
    return p;
}
} // namespace

VelmoraProcessor::VelmoraProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "KELVelmora", layout()),
      share ("Dravix", &scope, nullptr),
      grInfo ([this] { return params.bypass->load() > 0.5f ? 0.0f : compReductionDb.load(); })
{
    params = { rawParam (apvts, "gain"),    rawParam (apvts, "hpf"),     rawParam (apvts, "nr"),
               rawParam (apvts, "clar"),    rawParam (apvts, "clarf"),   rawParam (apvts, "thr"),
               rawParam (apvts, "out"),     rawParam (apvts, "enh"),     rawParam (apvts, "bypass"),
               rawParam (apvts, "nrbyp"),   rawParam (apvts, "thrbyp"),  rawParam (apvts, "enhbyp"),
               rawParam (apvts, "clarbyp"), rawParam (apvts, "enhs"),    rawParam (apvts, "enhad"),
               rawParam (apvts, "gate"),    rawParam (apvts, "gatebyp"), rawParam (apvts, "harsh"),
               rawParam (apvts, "harshbyp"), rawParam (apvts, "harshhi"), rawParam (apvts, "body"),
               rawParam (apvts, "bodybyp"), rawParam (apvts, "bodyv"),   rawParam (apvts, "amx") };
    joinSharedTables();

    instanceLink = std::make_unique<kel::InstanceLink> (
        apvts, kel::linkStore<1>(),
        juce::StringArray { "hpf", "gate", "gatebyp", "body", "bodybyp", "harsh", "harshbyp", "harshhi", "nr", "nrbyp",
                            "clar", "clarbyp", "clarf", "thr", "thrbyp", "enh", "enhbyp", "enhs", "enhad" });
    instanceLink->onTick = [this] {
        followAutomixSwitch();
        reportLatency();
    };

    // Every module starts in its reset state at 48 kHz, so that a block arriving before the host
    // prepares the processor is handled rather than read from empty buffers.
    prepareChain (48000.0);
    background.startTimer (BackgroundTick::periodMs);
}

VelmoraProcessor::~VelmoraProcessor()
{
    background.stopTimer();
    instanceLink.reset();
}

void VelmoraProcessor::BackgroundTick::timerCallback()
{
    if (getTimerInterval() != periodMs)
        startTimer (periodMs);
    run();
}

void VelmoraProcessor::BackgroundTick::onFrame()
{
    // Pushing the timer back from inside the frame's own timer pass wakes no thread.
    startTimer (2 * periodMs);
    run();
}

void VelmoraProcessor::BackgroundTick::run()
{
    processor.joinSharedTables();
    processor.share.tick();
    if (++count % 2 == 0)
        processor.instanceLink->tick();
}

void VelmoraProcessor::joinSharedTables()
{
    if (share.hasTable() && mics.load (std::memory_order_relaxed) != nullptr)
        return;
    kel::mapSharedTables();
    share.attach (kel::spectraTable());
    mics.store (kel::micTable(), std::memory_order_release);
}

void VelmoraProcessor::followAutomixSwitch()
{
    auto* table = mics.load (std::memory_order_acquire);
    if (table == nullptr)
        return;

    // amxOn, amxGeneration and amxHeartbeatMs, one after another.
    auto* shared = reinterpret_cast<uint32_t*> (table + kel::sharedLayout::mics::amxOnAt);
    const int on = params.amx->load() < 0.5f ? 1 : 0;
    const uint32_t generation = __atomic_load_n (shared + 1, __ATOMIC_ACQUIRE);

    const bool restored = amxSyncRestored.exchange (false);
    if (! amxSyncStarted || restored)
    {
        // A fresh instance or a restored project takes the switch as it is, and pushes nothing.
        amxSyncLast = on;
        amxSyncSeen = generation;
        amxSyncStarted = true;
    }
    else if (on != amxSyncLast)
    {
        __atomic_exchange_n (shared, (uint32_t) on, __ATOMIC_ACQ_REL);
        amxSyncSeen = __atomic_add_fetch (shared + 1, 1u, __ATOMIC_ACQ_REL);
        amxSyncLast = on;
    }
    else if (generation != amxSyncSeen)
    {
        const int theirs = __atomic_load_n (shared, __ATOMIC_ACQUIRE) != 0 ? 1 : 0;
        if (theirs != on)
            apvts.getParameter ("amx")->setValueNotifyingHost (theirs == 1 ? 0.0f : 1.0f);
        amxSyncLast = theirs;
        amxSyncSeen = generation;
    }
    __atomic_exchange_n (shared + 2, juce::Time::getMillisecondCounter(), __ATOMIC_ACQ_REL);
}

const juce::String VelmoraProcessor::getName() const
{
    return "KEL Dravix";
}

bool VelmoraProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

void VelmoraProcessor::updateTrackProperties (const TrackProperties& properties)
{
    if (properties.name.isNotEmpty())
        share.setTrackName (properties.name);
}

// The audio thread only stores the new latency: posting a message from there would take the
// message queue's lock and may allocate. The message thread picks the change up on the link's
// next tick, within 100 ms.
void VelmoraProcessor::reportLatency()
{
    if (const int wanted = latencySamples.load(); wanted != getLatencySamples())
        setLatencySamples (wanted);
}
