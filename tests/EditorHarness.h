/*
 * Shared pieces for the editor tests: they build a control grid from a list of entry strings, find
 * its cells, deliver mouse presses, record host gestures and fill in meter and status records.
 * HOME can be redirected too, which has to happen before anything reads the window-size file.
 */
#pragma once

#include "ProcessorHarness.h"
#include "editor/Editor.h"

#include <cstdlib>
#include <memory>

// The window-size file lives under the user's home: tests point HOME at a folder of their own.
class ScopedHome
{
public:
    ScopedHome()
    {
        if (const char* home = std::getenv ("HOME"))
            saved = home;
        // The last argument makes setenv replace a HOME that already exists. TemporaryFile only
        // picks a path, so the folder is created separately.
        setenv ("HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);
        folder.getFile().createDirectory();
    }
    ~ScopedHome() { setenv ("HOME", saved.toRawUTF8(), 1); }

private:
    juce::TemporaryFile folder;
    juce::String saved;
};

// The meter source is a constant zero, so a test that needs a moving main meter builds its editor
// itself.
inline std::unique_ptr<kel::Editor> makeEditor (VelmoraProcessor& p, const juce::StringArray& spec)
{
    return std::make_unique<kel::Editor> (p, p.apvts, spec, "Dravix", "GR", [] { return 0.0f; }, 18.0f, nullptr);
}

// Returns the first cell with this parameter, or null; the editor keeps ownership.
inline kel::Editor::Control* findControl (kel::Editor& editor, const juce::String& id)
{
    for (auto* cell : editor.controls)
        if (cell->paramId == id)
            return cell;
    return nullptr;
}

// A mouse event delivered straight to a component, at a position in its own coordinates; a
// left-button press unless other modifiers are given.
inline juce::MouseEvent pressAt (juce::Component& target, juce::Point<float> position,
                                 juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &target, &target, now, position, now, clicks, false);
}

// Counts the host gestures a processor reports, per parameter index.
struct GestureLog : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begun.push_back (index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ended.push_back (index); }
    std::vector<int> begun, ended;
};

// Gives the 0 to 1 value a host sees, not the real one, so switches are compared with 0.5. The id
// must name a parameter.
inline float normalised (VelmoraProcessor& p, const char* id)
{
    return p.apvts.getParameter (id)->getValue();
}

// Both flags count, since a slider's text box is a child that could still take clicks.
inline bool takesClicks (juce::Component& c)
{
    bool self = false, children = false;
    c.getInterceptsMouseClicks (self, children);
    return self && children;
}

inline kel::Editor::Meter sideMeter (const juce::String& caption, std::function<float()> value, float low = -60.0f,
                                     float high = 0.0f)
{
    kel::Editor::Meter m;
    m.caption = caption;
    m.value = std::move (value);
    m.low = low;
    m.high = high;
    return m;
}

// The status function runs on the editor's ticks, so whatever it captures by reference must
// outlive them.
inline kel::Editor::ButtonStatus buttonStatus (const juce::String& id, std::function<juce::String()> status)
{
    kel::Editor::ButtonStatus s;
    s.controlId = id;
    s.status = std::move (status);
    return s;
}
