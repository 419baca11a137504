#pragma once

#include "editor/FrameTick.h"
#include "editor/Look.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace kel
{
// A knob-grid editor built from a layout specification: one short text entry per parameter,
// with marker characters for headings ("#"), the global bypass ("!"), spacers ("_"), reset
// buttons ("*text:id,id"), bracket groups ("[" ... "]"), combo boxes ("="), inverted or
// three-state buttons ("~"), tall vertical sliders ("|"), sleeping knobs ("?") and a knob's own
// bypass switch ("knob>switch").
//
// Every identifier of a specification must name a parameter of the tree. One that does not is
// a mistake in the specification: debug builds stop on an assertion, release builds leave the
// entry's cell out (its column stays counted) and a missing switch leaves the knob without one.
class Editor : public juce::AudioProcessorEditor
{
public:
    static constexpr int cellWidth = 104;
    static constexpr int rowHeight = 126;
    static constexpr int panelWidth = 190;
    static constexpr int headerHeight = 48;
    static constexpr int sideMeterWidth = 76;

    struct Control
    {
        int x = 0, y = 0;
        int height = 122;
        juce::String paramId;
        bool dimmed = false;
        bool grouped = false;
        juce::RangedAudioParameter* bypassParam = nullptr;
        bool hasBypass = false;
        // Bindings are declared after the widgets they drive, so they go first.
        juce::Label label;
        std::unique_ptr<juce::Slider> slider;
        std::unique_ptr<juce::ComboBox> combo;
        std::unique_ptr<juce::TextButton> button;
        std::unique_ptr<juce::ParameterAttachment> attachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> comboAttachment;
    };

    struct Section
    {
        juce::String title;
        int y = 0;
    };

    struct MiniRef
    {
        std::unique_ptr<juce::TextButton> button;
        std::unique_ptr<juce::ParameterAttachment> attachment;
        Control* control = nullptr;
    };

    // An activity amount 0...1 drawn as an arc over a knob's track.
    struct KnobThreshold
    {
        juce::String controlId;
        std::function<float()> activity;
        float smoothed = 0.0f;
    };

    // A text shown on a cell's button; a leading "!" makes the button blink as an alert.
    struct ButtonStatus
    {
        juce::String controlId;
        std::function<juce::String()> status;
        bool lastAlert = false;
        bool lastPhase = false;
        bool coloursSaved = false;
        juce::Colour savedButton, savedTextOff;
    };

    // A meter right of the main meter; its bar grows upwards from `low`.
    struct Meter
    {
        juce::String caption;
        std::function<float()> value;
        float low = -60.0f, high = 0.0f;
        std::function<juce::String()> text;
        float tickStep = 0.0f;
        juce::Rectangle<int> bar;
        // What the last paint showed, so that a tick repaints the meter only when it moved.
        float paintedEdge = -1.0f;
        juce::String paintedText;
    };

    Editor (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& tree, juce::StringArray spec,
            juce::String title, juce::String meterLabel, std::function<float()> meterSource, float meterRange,
            std::function<juce::String()> meterText);
    ~Editor() override;

    void addMiniToggle (const juce::String& controlId, const juce::String& paramId, const juce::String& text);
    // Draws glows and ribbons behind the panels; `vivid` draws them at full strength instead of
    // the subdued default.
    void setNeonBackdrop (bool vivid);
    void placeRings();

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    // Runs one tick of the 33 ms refresh (status texts, meter smoothing) and repaints the meters
    // and arcs that moved since they were last drawn, and nothing else.
    void tick();

    std::function<void (juce::Graphics&, juce::Rectangle<int>)> backdrop;
    juce::Image backdropCache;
    Look look;
    juce::AudioProcessorValueTreeState& tree;
    juce::OwnedArray<Control> controls;
    std::vector<MiniRef> minis;
    std::unique_ptr<juce::TextButton> bypassButton;
    std::unique_ptr<juce::ParameterAttachment> bypassAttachment;
    juce::Image logo;
    int lastLatency = -1;
    juce::String title;
    juce::String meterLabel;
    std::function<float()> meterSource;
    std::function<juce::String()> meterText;
    float meterRange;
    float meterLevel = 0.0f;
    float paintedMeterEdge = -1.0f;
    juce::String paintedMeterText;
    juce::Rectangle<int> meterBounds;
    float meterTickStep = 0.0f;
    std::vector<Meter> meters;
    std::vector<KnobThreshold> knobThresholds;
    std::vector<ButtonStatus> buttonStatuses;
    int columns = 1;
    std::vector<Section> sections;
    std::vector<std::pair<int, int>> groups;

private:
    void parse (const juce::StringArray& spec);
    void addGlobalBypass (const juce::String& paramId);
    void addResetCell (const juce::String& entry, int x, int y);
    void addControlCell (Control& cell, juce::RangedAudioParameter& param, juce::juce_wchar prefix,
                         const juce::String& bypassId);
    void addChoiceButton (Control& cell, juce::AudioParameterChoice& choice, bool inverted);
    void addBypassButton (Control& cell, juce::RangedAudioParameter& bypass);
    void refreshStatus (ButtonStatus& record, juce::TextButton& button);
    void paintHeader (juce::Graphics& g);
    void paintGroups (juce::Graphics& g);
    void paintMainMeter (juce::Graphics& g);
    void paintSideMeters (juce::Graphics& g);
    float mainMeterEdge() const;
    juce::String mainMeterText() const;
    static float sideMeterEdge (const Meter& meter, float value);
    static juce::String sideMeterText (const Meter& meter, float value);
    void repaintMovedMeters();
    void repaintMovedArcs();

    // Last, so that it stops before anything it reads goes.
    FrameTick frames { *this, 33.0, [this] { tick(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Editor)
};

// One decimal, halves rounded away from zero (6.25 gives "6.3").
juce::String oneDecimal (float value);

// The header's latency text: "ZERO LATENCY", or the latency in ms (one decimal below 10 ms).
juce::String latencyReadout (int samples, double sampleRate);
} // namespace kel
