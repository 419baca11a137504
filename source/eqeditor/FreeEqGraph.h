#pragma once

#include "dsp/RealFft.h"
#include "dsp/Scope.h"
#include "editor/FrameTick.h"
#include "eqeditor/ParamUndo.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>

namespace kel
{
// The interactive equaliser graph: the analyser, the response lines of the eight bands and
// their handles. It holds no band data of its own; every band setting lives in the parameter
// tree and is read and written there.
class FreeEqGraph : public juce::Component
{
public:
    static constexpr int numBands = 8;
    static constexpr int numPoints = 300;
    static constexpr int fftOrder = 13;
    static constexpr int fftSize = 1 << fftOrder;

    // An extra analyser trace: kind 0 follows the body stage's contribution, any other kind the
    // enhancer's.
    struct Overlay
    {
        int kind = 0;
        juce::Colour colour;
        std::function<bool()> active;
        std::function<juce::String()> label;
    };

    FreeEqGraph (juce::AudioProcessorValueTreeState& tree, Scope& scope, std::function<double()> sampleRate,
                 juce::String prefix);
    ~FreeEqGraph() override;

    // Brings the analyser traces up to the audio and repaints when anything drawn has moved.
    void compute();
    double curveDb (double frequencyHz, bool atFullRange, int placement) const;
    juce::Point<float> centre (int band) const;
    int lineAt (juce::Point<float> p) const;
    void set (int band, const char* suffix, float value);
    void remove (int band);
    void removeWithGroup (int band);
    static const char* placeName (int placement);
    static juce::Colour placeColour (int placement);

    // The plot and its mappings between frequency or gain and pixels.
    juce::Rectangle<float> plot() const;
    float xForFrequency (double hz) const;
    double frequencyAtX (float x) const;
    float yForGain (double db) const;
    float gainAtY (float y) const;
    static double pointFrequency (int i);
    // The label over a grabbed or hovered handle: placement, type, frequency, gain, slope or Q.
    juce::String infoText (int band) const;
    const std::array<float, numPoints>& spectrum (int which) const { return spectra[(size_t) which]; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override { showingKnown = false; }
    // The 33 ms refresh: selection and solo follow the parameters, and the analyser moves on.
    void tick();

    int selected = -1;
    int grabbed = -1;
    int hot = -1;
    int hover = -1;
    int addedBand = -1;
    juce::uint32 addTimeMs = 0;
    float addY = 0.0f;
    bool justAdded = false;
    bool soloHeld = false;
    juce::uint64 groupMask = 0;
    bool lassoActive = false;
    juce::Point<float> lassoStart, lassoEnd;
    std::array<float, 18> dragStart {};
    juce::uint32 lastWheelMs = 0;
    juce::uint32 lastSlopeStepMs = 0;
    float defaultQ = 1.0f;
    std::atomic<int>* soloBand = nullptr;
    std::function<void (int)> onSelect;
    std::function<float (int)> liveDynGain;
    std::function<float (int)> dynRange;
    std::vector<Overlay> overlays;
    ParamUndo undo;

    juce::TextButton undoButton { "UNDO" };
    juce::TextButton bypassButton { "EQ BYPASS" };

private:
    enum Setting { on, freq, gain, q, byp, type, placementSetting, numSettings };
    struct Designed;

    juce::RangedAudioParameter* param (int band, Setting s) const { return params[(size_t) band][(size_t) s]; }
    float value (int band, Setting s) const;
    void write (int band, Setting s, float realValue);
    void writeAsGesture (int band, Setting s, float realValue);
    bool isOn (int band) const { return value (band, on) > 0.5f; }
    bool isBypassed (int band) const { return value (band, byp) > 0.5f; }
    int typeOf (int band) const { return juce::roundToInt (value (band, type)); }
    static bool isCut (int bandType) { return bandType == 3 || bandType == 4; }
    bool hasPlacement (int band) const { return param (band, placementSetting) != nullptr; }
    int placementOf (int band) const;
    std::array<bool, 5> placementsInUse() const;
    Designed designBands (bool atFullRange, int placement) const;
    std::array<float, numPoints> responseLine (bool atFullRange, int placement) const;
    int hitBand (juce::Point<float> p, float radius) const;
    juce::Rectangle<float> chip (int band) const;
    juce::Rectangle<float> soloPillArea (int band) const;
    juce::Rectangle<float> bypassPillArea (int band) const;
    juce::Rectangle<float> placementPillArea (int band) const;
    bool inClickArea (juce::Point<float> p) const;
    bool inLeftEdge (juce::Point<float> p) const { return p.x <= 76.0f; }
    bool inRightEdge (juce::Point<float> p) const;
    int firstFreeBand() const;
    bool recentlyAdded() const;
    int solo() const { return soloBand != nullptr ? soloBand->load() : -1; }
    bool showing();
    void setSolo (int band);
    void analyse (int ring, std::array<float, numPoints>& into);
    void transform (int ring, std::array<float, numPoints>& levels);
    juce::uint64 drawnState() const;
    bool tracesMoved() const;
    void paintBand (juce::Graphics& g, int band);
    void paintGrid (juce::Graphics& g);

    juce::AudioProcessorValueTreeState& tree;
    Scope& scope;
    std::function<double()> sampleRate;
    juce::String prefix;
    std::array<std::array<juce::RangedAudioParameter*, numSettings>, numBands> params {};
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;
    RealFft fft { fftOrder };
    std::vector<float> window;
    // Per ring: the levels of its latest transform and the block count they were taken at, so
    // that a ring with no new audio is not transformed again.
    std::array<std::array<float, numPoints>, 3> levels {};
    std::array<unsigned, 3> levelsAt {};
    std::array<bool, 3> levelsValid {}, levelsSilent {};
    std::array<std::array<float, numPoints>, 3> spectra; // main, overlay 0 (body), overlay 1 (enhancer)
    // What the last paint drew, to tell whether a tick has anything new to show.
    std::array<std::array<float, numPoints>, 3> paintedSpectra;
    juce::uint64 paintedState = 0;
    juce::Image grid;
    bool showingKnown = false, wasShowing = false;
    juce::uint32 showingAskedMs = 0;
    FrameTick frames { *this, 33.0, [this] { tick(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FreeEqGraph)
};
} // namespace kel
