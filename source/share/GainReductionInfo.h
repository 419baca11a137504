#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor", "-Wshadow", "-Wconversion")
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/vst/vsttypes.h>
#include <juce_audio_processors/format_types/pslextensions/ipslcontextinfo.h>
#include <juce_audio_processors/format_types/pslextensions/ipslgainreduction.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <atomic>
#include <functional>

namespace kel
{
// The VST3 client extension: reports the compressor's gain reduction to hosts that show it in
// their mixer, and learns the host channel's identity, hashed for the automix follower.
// Owned by the processor, so not reference counted.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor")
class GainReductionInfo : public juce::VST3ClientExtensions,
                          public Presonus::IGainReductionInfo,
                          public Presonus::IContextInfoHandler,
                          private juce::Timer
{
public:
    // source: the current reduction in dB (positive), 0 while the plug-in is bypassed.
    explicit GainReductionInfo (std::function<float()> source);
    ~GainReductionInfo() override;

    int32_t queryIEditController (const Steinberg::TUID iid, void** obj) override;
    void setIComponentHandler (Steinberg::FUnknown* handler) override;
    void PLUGIN_API notifyContextInfoChange() override;
    double PLUGIN_API getGainReductionValueInDb() override;
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1000; }
    Steinberg::uint32 PLUGIN_API release() override { return 1000; }

    // Whether the identity is being refreshed every second (while the host offers a context).
    bool isRefreshing() const { return isTimerRunning(); }

    // The host channel's identity: 0 while unknown, else the hash of its "id" text (or "#index").
    std::atomic<int> channelHash { 0 };

private:
    void timerCallback() override { refreshChannel(); }
    void refreshChannel();

    std::function<float()> source;
    Presonus::IContextInfoProvider* context = nullptr;
};
JUCE_END_IGNORE_WARNINGS_GCC_LIKE
} // namespace kel
