#pragma once

#include "dsp/RealFft.h"
#include "dsp/Scope.h"
#include "share/SharedLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace kel
{
// The instance's slot in the shared spectrum store: its name, a heartbeat, a coarse spectrum of
// its output while a viewer looks, and its equaliser settings, which a peer may also set.
// Everything here runs on the message thread.
class SpectrumShare
{
public:
    static constexpr int numSlots = sharedLayout::spectra::numSlots;
    static constexpr int slotSize = (int) sharedLayout::spectra::slotSize;
    static constexpr int spectrumPoints = sharedLayout::spectra::spectrumPoints;

    // table: the mapped store (see spectraTable()), or null to leave the feature off until one
    // is attached.
    SpectrumShare (const juce::String& label, const Scope* scope, void* table);
    ~SpectrumShare();

    // A store mapped after construction, when the shared folder was locked at first: a slot is
    // claimed in it at once. Does nothing once there is a store.
    void attach (void* mappedTable);
    bool hasTable() const noexcept { return table != nullptr; }

    void claim();
    void writeName();
    void setTrackName (const juce::String& name);

    // From prepareToPlay: the equaliser's parameters and band count, and the sample rate.
    void prepare (juce::AudioProcessorValueTreeState& params, int bandCount, double sampleRate);

    // The 50 ms tick; its owner runs it on the message thread.
    void tick();

    int slotIndex() const noexcept { return slot; }
    int id() const noexcept { return ownId; }

private:
    void exchangeEqualiser (uint8_t* base);
    void writeSpectrum (uint8_t* base, uint32_t now);
    uint8_t* slotBase (int index) const noexcept;

    const Scope* scope;
    juce::String label;
    juce::SpinLock trackNameLock;
    juce::String trackName;
    std::atomic<double> rate { 48000.0 };
    int ownId;
    uint32_t lastCommand = 0;
    int slot = -1;
    int ordinal = 1;
    // Set by prepareToPlay on the host's thread, read by the tick: the tree is published last.
    std::atomic<int> bandCount { 0 };
    std::atomic<juce::AudioProcessorValueTreeState*> params { nullptr };
    static constexpr int maxEqBands = sharedLayout::spectra::eqBands;
    const juce::AudioProcessorValueTreeState* eqParamsOf = nullptr;
    std::array<juce::RangedAudioParameter*, maxEqBands * 6> eqParams {};
    uint8_t* table;
    RealFft fft { 13 };
    std::array<float, 8192> window;
};
} // namespace kel
