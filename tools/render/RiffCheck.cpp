#include "RiffCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
uint32_t word (const char* bytes)
{
    return (uint32_t) (uint8_t) bytes[0] | (uint32_t) (uint8_t) bytes[1] << 8 | (uint32_t) (uint8_t) bytes[2] << 16
           | (uint32_t) (uint8_t) bytes[3] << 24;
}

bool is (const char* bytes, const char* tag)
{
    return std::memcmp (bytes, tag, 4) == 0;
}

// Walks a LIST body as the library does: entries of a tag and a size padded to even, where the
// list types INFO and adtl stand alone and a zero tag or a data tag ends the list.
bool entriesFit (juce::FileInputStream& in, juce::int64 start, juce::int64 end, juce::int64 fileEnd)
{
    juce::int64 at = start;
    char head[8];
    while (at + 4 <= end)
    {
        if (! in.setPosition (at) || in.read (head, 4) != 4)
            return true;
        if (is (head, "INFO") || is (head, "adtl"))
        {
            at += 4;
            continue;
        }
        if (word (head) == 0 || is (head, "data"))
            return true;
        if (at + 8 > fileEnd || in.read (head + 4, 4) != 4)
            return true;
        const juce::int64 size = (juce::int64) word (head + 4) + (word (head + 4) & 1);
        if (at + 8 + size > fileEnd)
            return false;
        at += 8 + size;
    }
    return true;
}
} // namespace

bool riffListsFit (const juce::File& file)
{
    juce::FileInputStream in (file);
    char head[12];
    if (! in.openedOk() || in.read (head, 12) != 12 || ! (is (head, "RIFF") || is (head, "RF64")))
        return true;

    const juce::int64 fileEnd = in.getTotalLength();
    juce::int64 at = 12;
    // A bound on the walk, far above any real file's chunk count.
    for (int chunks = 0; chunks < 100000 && at + 8 <= fileEnd; ++chunks)
    {
        if (! in.setPosition (at) || in.read (head, 8) != 8)
            return true;
        const uint32_t declared = word (head + 4);
        if (is (head, "data") && (declared == 0 || declared == 0xffffffffu))
            return true; // a stream of unknown length: nothing follows that the library reads
        const juce::int64 size = (juce::int64) declared + (declared & 1);
        if (is (head, "LIST") && ! entriesFit (in, at + 8, std::min (at + 8 + size, fileEnd), fileEnd))
            return false;
        at += 8 + size;
    }
    return true;
}
