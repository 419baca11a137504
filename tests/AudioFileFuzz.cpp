// Feeds arbitrary bytes to the renderer's audio file reader as a file: whatever it accepts must
// read with a sane number of channels at a sane rate, in finite samples, and say what it lost,
// without crashing.
#include "cli/CommandError.h"
#include "audiofile/SoundFile.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace
{
juce::File* file = nullptr;
juce::AudioBuffer<float>* buffer = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    file = new juce::File (juce::File::getSpecialLocation (juce::File::tempDirectory)
                               .getChildFile ("dravix-audio-fuzz-" + juce::String (getpid())));
    buffer = new juce::AudioBuffer<float> (SoundFileReader::maxChannels, 4096);
    std::atexit ([] { file->deleteFile(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    file->replaceWithData (data, size);
    try
    {
        SoundFileReader reader (*file);
        if (reader.channels() < 1 || reader.channels() > SoundFileReader::maxChannels || reader.sampleRate() < 8000.0 || reader.sampleRate() > 384000.0)
            std::abort();
        reader.tags();
        // A stream that decodes to more than a few seconds is read in part: the point is the parsing.
        for (int total = 0, n; total < 1 << 18 && (n = reader.read (*buffer, 4096)) > 0; total += n)
            for (int c = 0; c < reader.channels(); ++c)
                for (int i = 0; i < n; ++i)
                    if (! std::isfinite (buffer->getSample (c, i)))
                        std::abort();
        reader.damage();
    }
    catch (const CommandError&)
    {
    }
    return 0;
}
