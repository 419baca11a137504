/*
 * Wraps another editor in a window that shows it scaled below a bar of fixed height. The
 * constructor reads the stored size, and apply() turns `scale` into the inner editor's transform
 * and the window's own size. A click on the button runs cycle(), which stores the new percentage
 * and applies it. When the inner editor resizes itself, childBoundsChanged() calls apply() again,
 * and the `applying` flag keeps apply()'s own changes from coming back the same way.
 */
#include "editor/ScaledEditor.h"
#include "editor/Palette.h"

namespace kel
{
juce::File uiScaleFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("Quorvel Audio")
        .getChildFile ("window-size.txt");
}

// Text without a leading number reads as 0 and so gives full size; "+85" loses its sign and gives
// 0.85.
float scaleFromText (const juce::String& text)
{
    const auto trimmed = text.trim();
    switch ((trimmed.startsWithChar ('+') ? trimmed.substring (1) : trimmed).getIntValue())
    {
        case 85: return 0.85f;
        case 75: return 0.75f;
        default: return 1.0f;
    }
}

// Takes ownership of innerEditor, which must not be null because it is dereferenced here.
ScaledEditor::ScaledEditor (juce::AudioProcessor& processor, juce::AudioProcessorEditor* innerEditor)
    : juce::AudioProcessorEditor (processor), inner (innerEditor)
{
    setOpaque (true); // it fills its whole area: what lies beneath need not be drawn with each repaint
    addAndMakeVisible (*inner);
    scaleButton.setColour (juce::TextButton::buttonColourId, kPanel);
    scaleButton.setColour (juce::TextButton::textColourOffId, kCream.withAlpha ((juce::uint8) 0xB2));
    scaleButton.setTooltip ("Window size");
    scaleButton.onClick = [this] { cycle(); };
    addAndMakeVisible (scaleButton);

    const auto file = uiScaleFile();
    scale = scaleFromText (file.existsAsFile() ? file.loadFileAsString() : juce::String());
    apply();
    resized();
}

// A second call destroys the earlier tick and replaces it.
void ScaledEditor::runOnFrames (double periodMs, std::function<void()> work)
{
    processorWork.emplace (*this, periodMs, std::move (work));
}

void ScaledEditor::apply()
{
    applying = true;
    inner->setBounds (0, 0, inner->getWidth(), inner->getHeight());
    // Scaling comes before the shift, so the bar keeps its 26 pixels at every scale: a 1000 x 600
    // editor at 0.85 gives a window of 850 x 536.
    inner->setTransform (juce::AffineTransform::scale (scale).translated (0.0f, (float) barHeight));
    const auto text = juce::String (juce::roundToInt (scale * 100.0f)) + "%";
    if (scaleButton.getButtonText() != text)
    {
        scaleButton.setButtonText (text);
        scaleButton.repaint();
    }
    setSize (juce::roundToInt ((float) inner->getWidth() * scale), juce::roundToInt ((float) inner->getHeight() * scale) + barHeight);
    scaleButton.toFront (false);
    applying = false;
}

void ScaledEditor::setScale (float newScale)
{
    scale = newScale;
    apply();
}

void ScaledEditor::cycle()
{
    // Compares against values between the steps, so float rounding cannot matter: 1 goes to 0.85,
    // 0.85 to 0.75, and 0.75 back to 1.
    scale = scale > 0.9f ? 0.85f : (scale > 0.8f ? 0.75f : 1.0f);
    // A folder or file that cannot be written leaves the new size for this window only.
    const auto file = uiScaleFile();
    if (file.getParentDirectory().createDirectory())
        file.replaceWithText (juce::String (juce::roundToInt (scale * 100.0f)));
    apply();
}

void ScaledEditor::paint (juce::Graphics& g)
{
    g.fillAll (kBg);
    g.setColour (kCream.withAlpha ((juce::uint8) 0x0F));
    g.fillRect (0, barHeight - 1, getWidth(), 1);
}

void ScaledEditor::resized()
{
    scaleButton.setBounds (getWidth() - 50, 4, 44, 18);
}

void ScaledEditor::childBoundsChanged (juce::Component* child)
{
    // The button's moves arrive here too and are ignored.
    if (child == inner.get() && ! applying)
        apply();
}
} // namespace kel
