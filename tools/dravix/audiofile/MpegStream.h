#pragma once

#include <juce_core/juce_core.h>

struct mpg123_handle_struct;

// An MPEG audio file (MP3, MP2) decoded by libmpg123 as the file library decodes it (float
// samples, the encoder's delay and padding trimmed where its tag gives them), but measured by a
// scan of all its frames where no encoder's tag gives its length. The file library takes the
// length from the first frame, which without a tag is the file's size over that frame's bit rate,
// and stops reading there: a variable bit rate, or untagged files joined end to end, would be cut
// short without a word.
class MpegStream
{
public:
    // Throws CommandError when the decoder cannot take the file.
    MpegStream (const juce::File& file, int channels, int sampleRate);
    ~MpegStream();

    MpegStream (const MpegStream&) = delete;
    MpegStream& operator= (const MpegStream&) = delete;

    // What the encoder's tag gives or the scan found, or -1 where neither could tell.
    juce::int64 frames() const { return length; }
    // What the encoder's tag gives, or -1: a cut-off or damaged file falls short of it.
    juce::int64 promised() const { return tagged; }

    // Interleaved samples; fewer than asked only at the end, or where the stream is damaged, when
    // error() says why.
    int read (float* interleaved, int count);
    juce::String error() const { return problem; }
    // Throws CommandError when the decoder cannot go back.
    void rewind();

private:
    const juce::File file;
    const int channels;
    mpg123_handle_struct* handle = nullptr;
    int descriptor = -1;
    juce::int64 length = -1, tagged = -1;
    juce::String problem;
};
