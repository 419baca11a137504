#include "share/OutsideText.h"

#include <gtest/gtest.h>

#include <string>

TEST (OutsideText, Utf8IsReadUpToItsFirstFault)
{
    // Byte sequences and the length of their valid prefix, after the UTF-8 definition's own table
    // of well-formed sequences.
    struct Row { std::string bytes; size_t valid; };
    const Row rows[] = {
        { "Dravix 2", 8 },
        { "\xc3\xa9t\xc3\xa9", 5 },                   // two-byte characters
        { "\xe2\x82\xac\xf0\x9f\x8e\xa4!", 8 },       // three and four bytes
        { "\xef\xbf\xbf\xf4\x8f\xbf\xbf", 7 },        // U+FFFF and U+10FFFF, the last of each length
        { "ab\x80", 2 },                              // a continuation byte on its own
        { "ab\xc0\x80", 2 },                          // over-long zero
        { "a\xc1\xbf", 1 },                           // over-long two-byte form
        { "a\xe0\x9f\xbf", 1 },                       // over-long three-byte form
        { "a\xf0\x8f\xbf\xbf", 1 },                   // over-long four-byte form
        { "a\xed\xa0\x80", 1 },                       // a surrogate
        { "a\xf4\x90\x80\x80", 1 },                   // past U+10FFFF
        { "a\xf5\x80\x80\x80", 1 },                   // a lead byte that never occurs
        { "a\xff", 1 },
        { "a\xe2\x82", 1 },                           // cut short by the end
        { "a\xe2(\xac", 1 },                          // cut short by another character
        { std::string ("ab\0cd", 5), 2 },             // ends at its zero
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String::toHexString (r.bytes.data(), (int) r.bytes.size()));
        EXPECT_EQ (kel::validUtf8Prefix (r.bytes.data(), r.bytes.size()), r.valid);
    }

    // The limit cuts a character short rather than reading past it.
    EXPECT_EQ (kel::validUtf8Prefix ("a\xe2\x82\xac", 3), 1u);
    EXPECT_EQ (kel::stringFromUtf8Prefix ("\xc3\xa9t\xc3\xa9\xff", 6), juce::String (juce::CharPointer_UTF8 ("\xc3\xa9t\xc3\xa9")));
}

TEST (OutsideText, Utf16IsReadUpToItsFirstFault)
{
    struct Row { std::u16string units; size_t limit; const char* expected; };
    const Row rows[] = {
        { u"Lead Vocal", 10, "Lead Vocal" },
        { u"Lead Vocal", 4, "Lead" },                       // no terminator within the limit
        { u"Mic \xd83c\xdfa4", 6, "Mic \xf0\x9f\x8e\xa4" }, // a pair
        { u"Mic \xd83c", 5, "Mic " },                       // half a pair at the limit
        { u"Mic \xd83cx", 6, "Mic " },                      // half a pair before another unit
        { u"Mic \xdfa4\xd83c", 6, "Mic " },                 // a pair the wrong way round
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.expected);
        EXPECT_EQ (kel::stringFromUtf16Prefix (r.units.data(), r.limit), juce::String (juce::CharPointer_UTF8 (r.expected)));
    }
}
