/*
 * Checks how a list of entry strings becomes a grid: the columns and rows it takes, the widget an
 * entry gets and the pixel bounds of its children. The editor lays the list out when it is built,
 * and its controls, sections, groups and meters are then read directly. Cells are 104 px wide and
 * start 190 px from the left under a 48 px header; the y stored in a cell counts from below that
 * header.
 */
#include "EditorHarness.h"

#include <gtest/gtest.h>

namespace
{
struct SizeCase
{
    // Also ends the test's name through the generator below, so it must be unique and hold only
    // letters and digits.
    const char* name;
    juce::StringArray spec;
    // The cell count leaves out headings, spacers, the bypass button and unknown parameters,
    // though a spacer or an unknown entry still takes a column.
    int columns, width, height, cells;
};

class EditorSize : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P (EditorSize, FollowsTheSizeRule)
{
    const auto& c = GetParam();
    VelmoraProcessor p;
    auto editor = makeEditor (p, c.spec);
    EXPECT_EQ (editor->columns, c.columns);
    EXPECT_EQ (editor->getWidth(), c.width);
    EXPECT_EQ (editor->getHeight(), c.height);
    EXPECT_EQ (editor->controls.size(), c.cells);
    EXPECT_EQ (editor->createComponentSnapshot (editor->getLocalBounds()).getWidth(), c.width); // paints whatever the entries
}

// Width is 190, plus 104 per column, plus 70 for the main meter: three columns give 572, eight
// give 1092. Headings and the bypass take no column; the count runs from 1 to 8 and spans
// headings, so two cells and one more under a heading make three. Height is 56, plus 126 per
// ordinary row or 210 per tall one, 30 per heading, 10 above a heading that follows a row and 7
// when there are groups, with 220 as the floor. HeadingAfterARow: 56 + 126 + 10 + 30 + 126 = 348.
INSTANTIATE_TEST_SUITE_P (
    Specifications, EditorSize,
    ::testing::Values (
        SizeCase { "Empty", {}, 1, 364, 220, 0 },
        SizeCase { "HeadingsAndBypassOnly", { "#Input", "!bypass", "#Output" }, 1, 364, 220, 0 },
        SizeCase { "NineKnobsMakeTwoRows", { "gain", "hpf", "nr", "body", "clar", "clarf", "thr", "enh", "out" }, 8, 1092, 308, 9 },
        // 30 for the heading, one row of 126, 56 for header and captions.
        SizeCase { "HeadingAboveARow", { "#Voice", "gain", "hpf", "nr", "body", "clar", "clarf", "thr", "enh" }, 8, 1092, 220, 8 },
        SizeCase { "HeadingAfterARow", { "gain", "hpf", "#Dynamics", "thr" }, 3, 572, 348, 3 },
        SizeCase { "SpacersTakeColumns", { "gain", "_", "hpf" }, 3, 572, 220, 2 },
        SizeCase { "TallRow", { "|gain", "hpf", "nr", "body", "clar", "clarf", "thr", "enh", "out" }, 8, 1092, 392, 9 },
        SizeCase { "GroupsAddSeven", { "[gain", "hpf]", "nr", "body", "clar", "clarf", "thr", "enh", "out" }, 8, 1092, 315, 9 },
        SizeCase { "ProductLayout", { "!bypass", "gain", "hpf", "gate>gatebyp", "nr>nrbyp", "body>bodybyp", "bodyv", "clar>clarbyp",
                                      "clarf", "thr>thrbyp", "~amx", "[enh>enhbyp", "~enhs", "~enhad]", "harsh>harshbyp", "out", "~link" },
                   8, 1092, 315, 16 },
        // An identifier that names no parameter is left out in release builds.
        SizeCase { "UnknownIdentifierSkipped", { "gain", "nosuch", "]" }, 3, 572, 220, 1 },
        // A group that opens on an unknown identifier frames nothing.
        SizeCase { "GroupOnUnknownIdentifier", { "gain", "[nosuch]" }, 2, 468, 220, 1 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (EditorLayout, HeadingsRowsAndGroupsLandWhereTheRulesSay)
{
    VelmoraProcessor p;
    auto editor = makeEditor (p, { "#Top", "gain", "|hpf", "#Next", "[nr", "body]", "[clar]" });
    ASSERT_EQ (editor->sections.size(), 2u);
    EXPECT_EQ (editor->sections[0].y, 0);  // a heading at the very top gets no gap
    EXPECT_EQ (editor->controls[0]->y, 30);
    EXPECT_EQ (editor->controls[1]->height, 206);
    EXPECT_EQ (editor->sections[1].y, 30 + 210 + 10); // the tall row closes 10 px above the heading
    EXPECT_EQ (editor->controls[2]->y, 280);
    // A heading starts a new row, so nr is back at column 0 and body follows at 104.
    EXPECT_EQ (editor->controls[3]->x, 104);
    ASSERT_EQ (editor->groups.size(), 2u);
    EXPECT_EQ (editor->groups[0], std::make_pair (2, 3));
    // Opened and closed by the same entry, so it frames cell 4 alone.
    EXPECT_EQ (editor->groups[1], std::make_pair (4, 4));
    EXPECT_TRUE (editor->controls[3]->grouped);
    EXPECT_TRUE (editor->controls[4]->grouped);
    EXPECT_FALSE (editor->controls[0]->grouped);
}

TEST (EditorLayout, EachEntryKindGetsItsWidget)
{
    VelmoraProcessor p;
    // The marks choose the widget: | a vertical slider, = a combo box, ~ a button, ? a knob that
    // starts dimmed, and > adds a bypass parameter. Without a mark the parameter decides: a
    // continuous one gets a knob, two choices a button, three a combo box.
    auto editor = makeEditor (p, { "gain", "|hpf", "=bodyv", "~bodyv", "bodyv", "enhs", "~enhs", "?nr", "thr>thrbyp" });
    const auto& c = editor->controls;

    ASSERT_NE (c[0]->slider, nullptr);
    EXPECT_EQ (c[0]->slider->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (c[0]->slider->getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_EQ (c[0]->label.getText(), "Input");
    EXPECT_EQ (c[1]->slider->getSliderStyle(), juce::Slider::LinearVertical);

    EXPECT_NE (c[2]->combo, nullptr);
    EXPECT_EQ (c[2]->combo->getNumItems(), 2);
    ASSERT_NE (c[3]->button, nullptr);
    EXPECT_EQ (c[3]->button->getButtonText(), "Male");
    EXPECT_TRUE (c[3]->button->getToggleState()); // inverted: lit on the first choice
    EXPECT_FALSE (c[4]->button->getToggleState());
    EXPECT_NE (c[5]->combo, nullptr); // three choices need "~" to become a button
    ASSERT_NE (c[6]->button, nullptr);
    EXPECT_EQ (c[6]->button->getButtonText(), "On");

    EXPECT_TRUE (c[7]->dimmed);
    // JUCE stores alpha in 8 bits, so 0.38 reads back as 97/255, about 0.3804; hence the
    // tolerance.
    EXPECT_NEAR (c[7]->slider->getAlpha(), 0.38f, 0.003f);
    EXPECT_FALSE (takesClicks (*c[7]->slider));

    EXPECT_TRUE (c[8]->hasBypass);
    // With a bypass, the value moves from the slider's text box to the button.
    EXPECT_EQ (c[8]->slider->getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (c[8]->button->getButtonText(), c[8]->slider->getTextFromValue (c[8]->slider->getValue()));
}

TEST (EditorLayout, BypassButtonDoublesAsTheValueDisplay)
{
    VelmoraProcessor p;
    auto editor = makeEditor (p, { "thr>thrbyp", "gate>gatebyp" });
    auto& comp = *editor->controls[0];
    auto& gate = *editor->controls[1];

    setReal (p, "thr", -20.0f);
    EXPECT_EQ (comp.button->getButtonText(), comp.slider->getTextFromValue (-20.0));
    EXPECT_FALSE (comp.button->getToggleState());

    setReal (p, "thrbyp", 1.0f);
    EXPECT_EQ (comp.button->getButtonText(), "BYPASS");
    EXPECT_TRUE (comp.button->getToggleState());
    EXPECT_NEAR (comp.slider->getAlpha(), 0.35f, 0.003f);

    // A switch whose second choice is "Off" reads OFF in its own, quieter colours.
    EXPECT_EQ (gate.button->getButtonText(), "OFF");
    EXPECT_EQ (gate.button->findColour (juce::TextButton::buttonOnColourId), juce::Colour (0xFF3A4050));
}

TEST (EditorLayout, ChildrenSitInTheirCells)
{
    VelmoraProcessor p;
    auto editor = makeEditor (p, { "!bypass", "gain", "thr>thrbyp", "bodyv", "enhs", "|hpf", "[enh", "~enhad]" });
    const auto& c = editor->controls;
    const int top = 48, left = 190;
    EXPECT_EQ (c[0]->label.getBounds(), juce::Rectangle<int> (left, top, 104, 18));
    EXPECT_EQ (c[0]->slider->getBounds(), juce::Rectangle<int> (left, top + 18, 104, 104));
    // The bypass button takes its 20 px from the slider: 18 + 84 + 20 is the same 122 as the label
    // and knob of a plain cell, 18 + 104.
    EXPECT_EQ (c[1]->slider->getBounds(), juce::Rectangle<int> (left + 104, top + 18, 104, 84));
    EXPECT_EQ (c[1]->button->getBounds(), juce::Rectangle<int> (left + 104 + 14, top + 102, 76, 20));
    EXPECT_EQ (c[2]->button->getBounds(), juce::Rectangle<int> (left + 208 + 6, top + 56, 92, 28));
    EXPECT_EQ (c[2]->label.getBounds(), juce::Rectangle<int> (left + 208, top + 34, 104, 18));
    EXPECT_EQ (c[3]->combo->getBounds(), juce::Rectangle<int> (left + 312 + 6, top + 57, 92, 26));
    EXPECT_EQ (c[3]->label.getBounds(), juce::Rectangle<int> (left + 312, top + 34, 104, 18));
    EXPECT_EQ (c[4]->slider->getBounds(), juce::Rectangle<int> (left + 416, top + 18, 104, 188));
    // A grouped button narrows and its label rises above it.
    EXPECT_EQ (c[6]->button->getBounds().getWidth(), 84);
    EXPECT_EQ (editor->bypassButton->getBounds(), juce::Rectangle<int> (7 * 104 + 84, 11, 98, 24));
    EXPECT_TRUE (editor->bypassButton->getProperties().contains ("kelPower"));
}

TEST (EditorLayout, MetersTakeTheirColumnsFromTheRight)
{
    VelmoraProcessor p;
    auto editor = makeEditor (p, { "gain", "hpf" });
    editor->meters.push_back (sideMeter ("A", [] { return 0.0f; }));
    editor->meters.push_back (sideMeter ("B", [] { return 0.0f; }));
    // Meters pushed in by hand do not widen the editor, so it grows by two columns of 76 px; the
    // size change also makes it lay out its children again.
    editor->setSize (editor->getWidth() + 152, editor->getHeight());
    const int w = editor->getWidth();
    // The last meter is the rightmost. Its bar runs from 66 px down to 26 px above the bottom
    // edge, level with the main meter's bar.
    EXPECT_EQ (editor->meters[1].bar, juce::Rectangle<int> (w - 76 + 27, 48 + 18, 22, editor->getHeight() - 48 - 44));
    EXPECT_EQ (editor->meters[0].bar.getX(), w - 152 + 27);
    EXPECT_EQ (editor->meterBounds, juce::Rectangle<int> (w - 152 - 70 + 24, 66, 22, editor->getHeight() - 92));

    // Too narrow: the side meters keep their columns and the main meter's bar vanishes.
    editor->setSize (190 + 152 + 40, editor->getHeight());
    // Only 40 px are left for the main meter, less than the 46 that its 24 px inset and 22 px bar
    // need.
    EXPECT_EQ (editor->meters[0].bar.getWidth(), 22);
    EXPECT_EQ (editor->meterBounds.getWidth(), 0);
}

TEST (EditorLayout, MiniTogglesSitBesideTheirLabel)
{
    VelmoraProcessor p;
    auto editor = makeEditor (p, { "harsh>harshbyp", "gain" });
    editor->addMiniToggle ("harsh", "harshhi", "HIGH");
    editor->addMiniToggle ("harsh", "bodyv", "F");
    editor->addMiniToggle ("harsh", "amx", "AUTOMIX");
    editor->addMiniToggle ("nosuch", "bodyv", "X");
    editor->addMiniToggle ("gain", "nosuch", "X");
    // The two calls with an unknown cell or parameter add nothing.
    ASSERT_EQ (editor->minis.size(), 3u);

    const auto label = editor->controls[0]->label.getBounds();
    const auto& font = editor->controls[0]->label.getFont();
    const int t = juce::roundToInt (font.getStringWidthFloat ("Tame"));
    const int centre = label.getX() + label.getWidth() / 2;

    const auto high = editor->minis[0].button->getBounds();
    EXPECT_EQ (high.getWidth(), 32);
    EXPECT_EQ (high.getHeight(), 14);
    EXPECT_EQ (high.getY(), label.getY() + 2);
    // The first toggle goes to the right of the text. With a label from 0 to 104 and text 32 px
    // wide, the candidates are 52 + 16 + 4 = 72 and 104 - 32 + 4 = 76, so it starts at 76.
    EXPECT_EQ (high.getX(), std::max (centre + t / 2 + 4, label.getRight() - 32 + 4));

    const auto f = editor->minis[1].button->getBounds();
    EXPECT_EQ (f.getWidth(), 18);
    // The second mirrors it on the left: with the same numbers, 52 - 34 - 4 = 14 against 0 - 4, so
    // it starts at -4.
    EXPECT_EQ (f.getX(), std::min (centre - (t / 2 + 18) - 4, label.getX() - 4));
    EXPECT_EQ (editor->minis[2].button->getWidth(), 40);

    setReal (p, "harshhi", 1.0f);
    EXPECT_TRUE (editor->minis[0].button->getToggleState());
    // The link runs both ways: the parameter lights the button, and a click writes the parameter
    // back to off.
    editor->minis[0].button->onClick();
    EXPECT_LT (normalised (p, "harshhi"), 0.5f);
}
} // namespace
