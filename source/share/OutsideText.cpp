/*
 * Checks text of unknown quality before a juce::String is made from it. Both readers walk
 * character by character and stop at a zero, at the size limit or at the first malformed sequence,
 * keeping what came before. UTF-8 is measured and then converted, while UTF-16 is decoded here
 * into UTF-32.
 */
#include "share/OutsideText.h"

#include <vector>

namespace kel
{
size_t validUtf8Prefix (const char* bytes, size_t maxBytes) noexcept
{
    // Plain char may be signed, and bytes from 0x80 up would then fail the range tests below.
    const auto* s = reinterpret_cast<const unsigned char*> (bytes);
    size_t i = 0;
    while (i < maxBytes && s[i] != 0)
    {
        const unsigned char lead = s[i];
        size_t length;
        unsigned char low = 0x80, high = 0xbf; // range of the byte after the lead
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xc2 && lead <= 0xdf)
            length = 2;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            length = 3;
            low = lead == 0xe0 ? 0xa0 : 0x80;  // over-long below U+0800
            high = lead == 0xed ? 0x9f : 0xbf; // surrogates
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            length = 4;
            low = lead == 0xf0 ? 0x90 : 0x80;  // over-long below U+10000
            high = lead == 0xf4 ? 0x8f : 0xbf; // above U+10FFFF
        }
        else
            break;

        // Compared with what is left, so that a sequence cut off by the limit is dropped before
        // its missing bytes are read.
        if (length > maxBytes - i)
            break;
        bool whole = true;
        for (size_t k = 1; k < length && whole; ++k)
        {
            const unsigned char c = s[i + k];
            // Only the second byte has a narrowed range: E0 80 80 stops here because 0x80 is below
            // 0xa0.
            whole = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xbf);
        }
        if (! whole)
            break;
        i += length;
    }
    return i;
}

juce::String stringFromUtf8Prefix (const char* bytes, size_t maxBytes)
{
    const size_t length = validUtf8Prefix (bytes, maxBytes);
    return length == 0 ? juce::String() : juce::String::fromUTF8 (bytes, (int) length);
}

juce::String stringFromUtf16Prefix (const char16_t* units, size_t maxUnits)
{
    std::vector<juce::juce_wchar> characters;
    for (size_t i = 0; i < maxUnits && units[i] != 0; ++i)
    {
        const char32_t unit = units[i];
        if (unit >= 0xdc00 && unit <= 0xdfff)
            break;
        if (unit >= 0xd800 && unit <= 0xdbff)
        {
            if (i + 1 >= maxUnits || units[i + 1] < 0xdc00 || units[i + 1] > 0xdfff)
                break;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            characters.push_back ((juce::juce_wchar) (0x10000 + ((unit - 0xd800) << 10) + (char32_t) (units[i + 1] - 0xdc00)));
            ++i;
        }
        else
            characters.push_back ((juce::juce_wchar) unit);
    }
    // The UTF-32 pointer carries no length, so the string ends at this zero, which also serves
    // empty text.
    characters.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (characters.data()));
}
} // namespace kel
