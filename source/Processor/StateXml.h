#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Reads the XML element out of a saved state: the framework's envelope (the magic number "VC2!",
// a length, then the text) checked by hand and the text parsed by pugixml, which runs in time
// linear in the text whatever it holds. The text ends at its first zero byte (the envelope's own
// terminator, and where the framework's string would end it anyway) or at the length. Returns null
// when the envelope is wrong, the text is not valid UTF-8 or not well-formed XML, or it is built
// in a way no saved state is (elements nested deeper than `maxDepth`, more than `maxNames`
// different tag and attribute names, or an attribute given twice in one element).
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes);

// The same for the text alone (at most `size` bytes, up to the first zero), as a user may keep a
// state as an XML file.
std::unique_ptr<juce::XmlElement> parseStateText (const char* text, size_t size);

namespace stateXmlLimits
{
constexpr int maxDepth = 32;
constexpr size_t maxNames = 256;
} // namespace stateXmlLimits
