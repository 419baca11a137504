#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace kel
{
// Text from outside the process (shared files, saved states, the host) is only handed to
// juce::String once it is known to be well formed: the framework's UTF-8 and UTF-16 readers trust
// their input and read or write past their buffers on broken sequences.

// Bytes from the start of `bytes` (at most `maxBytes`) that form whole, valid UTF-8 characters,
// up to the first zero byte or the first byte that is not part of one: no over-long forms, no
// surrogates, nothing above U+10FFFF, no sequence cut short.
size_t validUtf8Prefix (const char* bytes, size_t maxBytes) noexcept;

// The valid UTF-8 prefix of the bytes as a string.
juce::String stringFromUtf8Prefix (const char* bytes, size_t maxBytes);

// UTF-16 text of at most `maxUnits` units, read up to its first zero, or up to its first unpaired
// surrogate, whichever comes first.
juce::String stringFromUtf16Prefix (const char16_t* units, size_t maxUnits);
} // namespace kel
