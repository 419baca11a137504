/*
 * Builds an audio plug-in's editor window from a list of short strings, so that the layout is data
 * rather than code. The constructor hands the list to parse, which walks it with a running column
 * and row, creates and wires the controls, and sets the window size at the end. Button state
 * follows the parameters: a click writes the parameter through its attachment, and the
 * attachment's callback then updates the button. Mini toggles are added after construction, since
 * they look up a cell that parse has already made. The neon backdrop is painted through a cached
 * image.
 */
#include "editor/Editor.h"
#include "Parameters.h"
#include "editor/NeonBackdrop.h"
#include "editor/Palette.h"

#include "BinaryData.h"

#include <charconv>
#include <cstdlib>

namespace kel
{
namespace
{
// The assertion vanishes in release builds, where an unknown identifier simply gives null, so
// callers have to test the result before using it.
juce::RangedAudioParameter* findParameter (juce::AudioProcessorValueTreeState& tree, const juce::String& id)
{
    auto* param = tree.getParameter (id);
    jassert (param != nullptr); // every identifier of a layout specification must name a parameter
    return param;
}

// A click on a two-state control flips it as one complete host gesture.
void flip (juce::ParameterAttachment& attachment, juce::RangedAudioParameter& param)
{
    // getValue is normalised while the attachment takes a real parameter value. The two scales
    // agree only when the range runs from 0 to 1, as for a bool or a two-entry choice, so this
    // suits no wider parameter.
    attachment.setValueAsCompleteGesture (param.getValue() > 0.5f ? 0.0f : 1.0f);
}
} // namespace

juce::String oneDecimal (float value)
{
    // Rounding here sends ties away from zero before the text is made: 0.25 becomes 2.5, then 3,
    // and prints as 0.3. A value of -0.04 rounds to -0.0, which would print with a minus sign
    // without the added zero.
    const auto rounded = std::round ((double) value * 10.0) / 10.0 + 0.0; // + 0.0 turns -0.0 into 0.0
    // Meters format their captions on every refresh: to_chars does it without a stream, and
    // like the stream it ignores whatever locale the host set.
    char text[400];
    // The buffer holds any finite float, whose integer part has at most 39 digits. to_chars writes
    // no terminating null, so the length has to be passed to the string.
    const auto end = std::to_chars (text, text + sizeof text, rounded, std::chars_format::fixed, 1).ptr;
    return juce::String (text, (size_t) (end - text));
}

Editor::Editor (juce::AudioProcessor& p, juce::AudioProcessorValueTreeState& parameterTree, juce::StringArray spec,
                juce::String titleText, juce::String meterCaption, std::function<float()> source, float range,
                std::function<juce::String()> text)
    : juce::AudioProcessorEditor (p),
      tree (parameterTree),
      title (std::move (titleText)),
      meterLabel (std::move (meterCaption)),
      meterSource (std::move (source)),
      meterText (std::move (text)),
      meterRange (range)
{
    // The look has to be in place before parse, which creates the sliders that read their colours
    // from it.
    setLookAndFeel (&look);
    setOpaque (true); // it fills its whole area: what lies beneath need not be drawn with each repaint
    logo = juce::ImageCache::getFromMemory (BinaryData::logo_png, BinaryData::logo_pngSize);
    parse (spec);
    // Only the presence of the variable counts, not its value; it selects the muted form of the
    // backdrop.
    if (std::getenv ("KEL_NEON") != nullptr)
        setNeonBackdrop (false);
}

Editor::~Editor()
{
    // The look is a member and is destroyed before the base component, so the base must drop its
    // pointer first.
    setLookAndFeel (nullptr);
}

// Turns the list into cells. A leading # starts a section, ! adds the global bypass, _ leaves a
// blank cell and * makes a reset button. Anything else is a parameter, optionally inside [ and ]
// to mark a group, with a kind prefix from =~|? and a bypass identifier after >. For example,
// [|gain>gainOff] is a group of one vertical slider for gain, bypassed by gainOff.
void Editor::parse (const juce::StringArray& spec)
{
    int cellEntries = 0;
    for (const auto& entry : spec)
        if (! entry.startsWith ("#") && ! entry.startsWith ("!"))
            ++cellEntries;
    // Blanks and reset buttons count as cells, over all sections together. Twelve entries without
    // sections give 8 columns and a second row of 4; an empty list still gives one column.
    columns = juce::jlimit (1, 8, cellEntries);

    int c = 0, y = 0, r = rowHeight;
    bool inGroup = false;
    // Moves to the next cell. At the end of a row it steps down by the height of that row and
    // returns to the normal height, so one tall slider does not stretch the rows below it.
    const auto advance = [&] {
        if (++c == columns)
        {
            y += r;
            c = 0;
            r = rowHeight;
        }
    };

    for (auto entry : spec)
    {
        if (entry.startsWith ("#"))
        {
            // A heading closes a partly filled row first. With y at 30 and a tall row of 210
            // begun, h is 240, the heading line falls at 250 and the cells below start at 280.
            // Only a first heading with nothing above it skips the gap of 10.
            const int h = y + (c > 0 ? r : 0);
            if (c > 0)
                r = rowHeight;
            c = 0;
            const int line = (h <= 0 && sections.empty()) ? h : h + 10;
            sections.push_back ({ entry.substring (1), line });
            y = line + 30;
            continue;
        }
        if (entry.startsWith ("!"))
        {
            addGlobalBypass (entry.substring (1));
            continue;
        }
        if (entry == "_")
        {
            advance();
            continue;
        }
        if (entry.startsWith ("*"))
        {
            addResetCell (entry, c * cellWidth, y);
            advance();
            continue;
        }

        // The markers are peeled from the outside in: the brackets, then the kind prefix, then the
        // split at >. The bracket has to go before the prefix is read, as it would otherwise hide
        // it.
        const bool opensGroup = entry.startsWith ("[");
        if (opensGroup)
        {
            entry = entry.substring (1);
            inGroup = true;
        }
        const bool closesGroup = entry.endsWith ("]");
        if (closesGroup)
            entry = entry.dropLastCharacters (1);
        juce::juce_wchar prefix = 0;
        if (entry.isNotEmpty() && juce::String ("=~|?").containsChar (entry[0]))
        {
            prefix = entry[0];
            entry = entry.substring (1);
        }
        const auto paramId = entry.upToFirstOccurrenceOf (">", false, false);
        const auto bypassId = entry.fromFirstOccurrenceOf (">", false, false);

        auto* param = findParameter (tree, paramId);
        // A skipped entry does not advance, so the next one takes its place, but its closing
        // bracket still has to end the group.
        if (param == nullptr)
        {
            if (closesGroup)
                inGroup = false;
            continue;
        }

        auto* cell = controls.add (new Control());
        cell->x = c * cellWidth;
        cell->y = y;
        cell->paramId = paramId;
        // Each group is a pair of indices into controls, first and last. It starts with both on
        // this cell, and each later member moves the last one along.
        if (opensGroup)
            groups.emplace_back (controls.size() - 1, controls.size() - 1);
        if (inGroup && ! groups.empty())
        {
            cell->grouped = true;
            groups.back().second = controls.size() - 1;
        }
        if (closesGroup)
            inGroup = false;
        // The taller row height must be set before advance, which uses it if this cell is the last
        // of its row.
        if (prefix == '|')
        {
            cell->height = 206;
            r = 210;
        }
        advance();
        addControlCell (*cell, *param, prefix, bypassId);
    }

    // A last row that is not full still needs its height added, as advance only adds completed
    // rows. The size is set after the cells exist because setting it calls resized at once.
    // Content of 210 with a group gives a height of 273; very short content is held at 220.
    const int contentHeight = c > 0 ? y + r : y;
    setSize (columns * cellWidth + 260, std::max (220, contentHeight + 56 + (groups.empty() ? 0 : 7)));
}

void Editor::addGlobalBypass (const juce::String& paramId)
{
    auto* param = findParameter (tree, paramId);
    if (param == nullptr)
        return;

    bypassButton = std::make_unique<juce::TextButton> ("BYPASS");
    bypassButton->getProperties().set ("kelFlat", true);
    bypassButton->getProperties().set ("kelPower", true);
    bypassButton->setColour (juce::TextButton::buttonOnColourId, kBlue);
    bypassButton->setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    auto* button = bypassButton.get();
    // The update is sent without notification: a notifying change would count as a click and flip
    // the parameter again.
    bypassAttachment = std::make_unique<juce::ParameterAttachment> (
        *param, [button] (float value) { button->setToggleState (value > 0.5f, juce::dontSendNotification); });
    auto* attachment = bypassAttachment.get();
    button->onClick = [attachment, param] { flip (*attachment, *param); };
    bypassAttachment->sendInitialUpdate();
    addAndMakeVisible (*button);
}

void Editor::addResetCell (const juce::String& entry, int x, int y)
{
    auto* cell = controls.add (new Control());
    cell->x = x;
    cell->y = y;
    // The text before the colon is the caption and the rest a list separated by commas: *Reset:a,
    // b gives a button "Reset" for a and b. Without a colon the list is empty and a click changes
    // nothing.
    const auto body = entry.substring (1);
    cell->button = std::make_unique<juce::TextButton> (body.upToFirstOccurrenceOf (":", false, false));
    juce::StringArray ids;
    ids.addTokens (body.fromFirstOccurrenceOf (":", false, false), ",", "");
    auto& parameters = tree;
    cell->button->onClick = [&parameters, ids] {
        // Identifiers are looked up at each click, trimmed of spaces, and unknown ones are passed
        // over. The default value is in normalised form.
        for (const auto& id : ids)
            if (auto* param = parameters.getParameter (id.trim()))
                setAsGesture (*param, param->getDefaultValue());
    };
    addAndMakeVisible (*cell->button);
}

void Editor::addControlCell (Control& cell, juce::RangedAudioParameter& param, juce::juce_wchar prefix,
                             const juce::String& bypassId)
{
    cell.label.setText (param.getName (64), juce::dontSendNotification);
    cell.label.setJustificationType (juce::Justification::centred);
    cell.label.setFont (juce::Font (13.0f, juce::Font::plain));
    addAndMakeVisible (cell.label);

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&param))
    {
        const int k = choice->choices.size();
        // Two entries make a toggle button and three make a cycling button only with ~. Everything
        // else, and any choice marked =, becomes a combo box, so three entries without a prefix
        // give a combo box.
        if (prefix == '=' || (k != 2 && ! (k == 3 && prefix == '~')))
        {
            cell.combo = std::make_unique<juce::ComboBox>();
            // The items must be there before the attachment is made, since it selects the current
            // one as it is created.
            cell.combo->addItemList (choice->getAllValueStrings(), 1);
            cell.comboAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
                tree, cell.paramId, *cell.combo);
            addAndMakeVisible (*cell.combo);
        }
        else
            addChoiceButton (cell, *choice, prefix == '~');
        return;
    }

    cell.slider = std::make_unique<juce::Slider>();
    auto& slider = *cell.slider;
    // A slider copies the text box colours from its look only when it makes the box, and adding
    // it to the editor later makes no new box: it must already sit under the look when its
    // style below makes the box.
    addAndMakeVisible (slider);
    slider.setSliderStyle (prefix == '|' ? juce::Slider::LinearVertical : juce::Slider::RotaryHorizontalVerticalDrag);
    // A knob with a bypass has no text box, because its bypass button shows the value instead. If
    // the bypass is not found, the ordinary text box is used.
    auto* bypass = bypassId.isNotEmpty() ? findParameter (tree, bypassId) : nullptr;
    if (bypass != nullptr)
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    else
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 76, 18);
    if (prefix == '|')
    {
        slider.setColour (juce::Slider::trackColourId, kCyan);
        slider.setColour (juce::Slider::backgroundColourId, juce::Colour (0xFF3A3F4D));
        slider.setColour (juce::Slider::thumbColourId, kCream);
    }
    // This comes before the bypass button is added, because that button's first caption reads the
    // value and text format the attachment gives the slider.
    cell.sliderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, cell.paramId, slider);

    if (prefix == '?')
    {
        cell.dimmed = true;
        slider.setAlpha (0.38f);
        cell.label.setAlpha (0.55f);
        slider.setInterceptsMouseClicks (false, false);
    }
    if (bypass != nullptr)
        addBypassButton (cell, *bypass);
}

void Editor::addChoiceButton (Control& cell, juce::AudioParameterChoice& choice, bool inverted)
{
    cell.button = std::make_unique<juce::TextButton>();
    auto* button = cell.button.get();
    const auto names = choice.choices;

    if (names.size() == 2)
    {
        // The button shows the current entry's name. It normally lights for entry 1; inverted, it
        // lights for entry 0, since (false != true) is true.
        cell.attachment = std::make_unique<juce::ParameterAttachment> (choice, [button, names, inverted] (float value) {
            button->setButtonText (names[value > 0.5f ? 1 : 0]);
            button->setToggleState ((value > 0.5f) != inverted, juce::dontSendNotification);
        });
        auto* attachment = cell.attachment.get();
        auto* param = &choice;
        button->onClick = [attachment, param] { flip (*attachment, *param); };
    }
    else
    {
        const bool hasOff = names.contains ("Off");
        const auto indexOf = [] (float value) { return juce::jlimit (0, 2, juce::roundToInt (value)); };
        cell.attachment = std::make_unique<juce::ParameterAttachment> (choice, [button, names, hasOff, indexOf] (float value) {
            const int index = indexOf (value);
            const auto text = names[index];
            button->setButtonText (text);
            button->setColour (juce::TextButton::buttonOnColourId, index == 2 && hasOff ? kDynOrange : kCyan);
            button->setToggleState (text != "Off", juce::dontSendNotification);
            button->repaint();
        });
        auto* attachment = cell.attachment.get();
        juce::RangedAudioParameter* param = &choice;
        button->onClick = [attachment, param, hasOff, indexOf] {
            // Indexed by the current entry. With an "Off" entry a click steps 0, 2, 1 and back to
            // 0; otherwise 0, 1, 2 and back to 0. A normalised 0.5 is entry 1, so the next is 0 in
            // the first case and 2 in the second.
            static constexpr int nextOff[] = { 2, 0, 1 };
            static constexpr int nextSeq[] = { 1, 2, 0 };
            const int index = indexOf (param->convertFrom0to1 (param->getValue()));
            attachment->setValueAsCompleteGesture ((float) (hasOff ? nextOff[index] : nextSeq[index]));
        };
    }
    cell.attachment->sendInitialUpdate();
    addAndMakeVisible (*button);
}

void Editor::addBypassButton (Control& cell, juce::RangedAudioParameter& bypass)
{
    cell.hasBypass = true;
    cell.bypassParam = &bypass;
    cell.button = std::make_unique<juce::TextButton>();
    auto* button = cell.button.get();
    button->setColour (juce::TextButton::buttonOnColourId, kBlue);
    button->setColour (juce::TextButton::textColourOnId, juce::Colours::white);

    juce::String bypassLabel = "BYPASS";
    // The caption for the bypassed state is the choice's second entry in capitals, so the choice
    // must list its bypassed state second. Other parameters keep "BYPASS".
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&bypass); choice != nullptr && choice->choices.size() >= 2)
        bypassLabel = choice->choices[1].toUpperCase();
    if (bypassLabel == "OFF")
    {
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xFF3A4050));
        button->setColour (juce::TextButton::textColourOnId, kCream.withAlpha ((juce::uint8) 0xCC));
    }

    // The button doubles as the knob's value display while the module runs.
    auto* slider = cell.slider.get();
    auto* param = &bypass;
    // Runs on a change of the bypass or of the slider, and once below to set the first state. It
    // reads the parameter itself because a slider change carries no bypass value. While bypassed,
    // the knob is faded and ignores the mouse.
    const auto refresh = [button, slider, param, bypassLabel] {
        const bool bypassed = param->getValue() > 0.5f;
        slider->setInterceptsMouseClicks (! bypassed, ! bypassed);
        button->setButtonText (bypassed ? bypassLabel : slider->getTextFromValue (slider->getValue()));
        button->setToggleState (bypassed, juce::dontSendNotification);
        slider->setAlpha (bypassed ? 0.35f : 1.0f);
    };
    cell.attachment = std::make_unique<juce::ParameterAttachment> (bypass, [refresh] (float) { refresh(); });
    slider->onValueChange = refresh;
    refresh();
    auto* attachment = cell.attachment.get();
    button->onClick = [attachment, param] { flip (*attachment, *param); };
    addAndMakeVisible (*button);
}

void Editor::addMiniToggle (const juce::String& controlId, const juce::String& paramId, const juce::String& text)
{
    auto* param = tree.getParameter (paramId);
    if (param == nullptr)
        return;
    Control* cell = nullptr;
    // The first cell with a matching identifier gets the toggle; if there is none, nothing is
    // added.
    for (auto* candidate : controls)
        if (candidate->paramId == controlId)
        {
            cell = candidate;
            break;
        }
    if (cell == nullptr)
        return;

    MiniRef mini;
    mini.button = std::make_unique<juce::TextButton> (text);
    auto* button = mini.button.get();
    button->setColour (juce::TextButton::buttonOnColourId, kDynOrange);
    button->setColour (juce::TextButton::textColourOnId, kBg);
    button->setColour (juce::TextButton::textColourOffId, kCream.withAlpha ((juce::uint8) 0x99));
    mini.attachment = std::make_unique<juce::ParameterAttachment> (
        *param, [button] (float value) { button->setToggleState (value > 0.5f, juce::dontSendNotification); });
    auto* attachment = mini.attachment.get();
    button->onClick = [attachment, param] { flip (*attachment, *param); };
    mini.attachment->sendInitialUpdate();
    mini.control = cell;
    addAndMakeVisible (*button);
    // Moving the entry moves only the owning pointers. The button and attachment stay at their
    // addresses, so the raw pointers held by the callbacks remain valid even when the vector
    // grows.
    minis.push_back (std::move (mini));
    placeRings();
}

void Editor::setNeonBackdrop (bool vivid)
{
    // The cache is checked only by size, so it must be emptied here or a change of vividness would
    // keep showing the old picture.
    backdropCache = {};
    backdrop = [this, vivid] (juce::Graphics& g, juce::Rectangle<int> area) {
        if (! backdropCache.isValid() || backdropCache.getWidth() != 2 * area.getWidth()
            || backdropCache.getHeight() != 2 * area.getHeight())
        {
            // The picture is drawn at twice the size and scaled back when painted, which keeps it
            // sharp on displays with double density: an area of 400 by 300 uses an 800 by 600
            // image. Later repaints at that size reuse it. The lower bound of 1 avoids creating an
            // image with no pixels.
            backdropCache = juce::Image (juce::Image::ARGB, std::max (2 * area.getWidth(), 1),
                                         std::max (2 * area.getHeight(), 1), true);
            juce::Graphics cache (backdropCache);
            cache.addTransform (juce::AffineTransform::scale (2.0f));
            paintNeonBackdrop (cache, (float) area.getWidth(), (float) area.getHeight(), vivid ? 1.0f : 0.55f);
        }
        g.drawImage (backdropCache, area.toFloat());
    };
    repaint();
}
} // namespace kel
