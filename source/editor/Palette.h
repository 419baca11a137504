#pragma once

#include <juce_graphics/juce_graphics.h>

// The colours every part of the interface shares.
namespace kel
{
inline const juce::Colour kBg { 0xFF10131C };
inline const juce::Colour kPanel { 0xFF181D2A };
inline const juce::Colour kCyan { 0xFF19F0D8 };
inline const juce::Colour kCream { 0xFFF7ECD2 };
inline const juce::Colour kBlue { 0xFF3D8BFF };
inline const juce::Colour kDynOrange { 0xFFFF9F43 };
} // namespace kel
