#pragma once

#include "audiofile/MpegStream.h"
#include "audiofile/SoundFormat.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <sndfile.h>

#include <memory>
#include <vector>

// Text tags a file carries (title, artist, album, comment, date), by libsndfile's string ids.
using SoundTags = std::vector<std::pair<int, std::string>>;

// An audio file read through libsndfile, a block at a time.
class SoundFileReader
{
public:
    // Throws CommandError with one line when the file is missing, unreadable or of no type read here.
    explicit SoundFileReader (const juce::File& file);

    // More channels than a file may sensibly hold, which the library would take.
    static constexpr int maxChannels = 64;
    ~SoundFileReader();

    SoundFileReader (const SoundFileReader&) = delete;
    SoundFileReader& operator= (const SoundFileReader&) = delete;

    const juce::File& path() const { return file; }
    int channels() const { return info.channels; }
    double sampleRate() const { return info.samplerate; }
    // As the file's header or index gives it, or -1 when the stream does not say; a lossy stream
    // may end a little earlier.
    juce::int64 frames() const { return info.frames; }
    bool lengthKnown() const { return info.frames >= 0; }
    bool lossy() const;
    int sndfileFormat() const { return info.format; }
    // The PCM depth of the file (32 for float), or 0 for a lossy file.
    int bits() const;
    bool isFloat() const;
    SoundTags tags() const;

    // Reads up to count frames into the buffer from sample 0; returns how many there were, fewer
    // only at the end. Integer samples become floats exactly as JUCE's readers make them. A file
    // that fails to decode part-way ends there, as if it ended: what decoded is kept, and damage()
    // says what was lost.
    int read (juce::AudioBuffer<float>& buffer, int count);
    // Once read to its end: empty for a whole file, else what was missing, for a warning
    // ("3.1 s of the 61.0 s its header gives decoded; the rest is cut off or damaged").
    juce::String damage() const;
    juce::int64 decodedFrames() const { return decoded; }
    // Back to the first frame; throws CommandError when the file cannot seek.
    void rewind();

private:
    const juce::File file;
    SF_INFO info {};
    SNDFILE* handle = nullptr;
    std::unique_ptr<MpegStream> mpeg; // an MPEG stream's samples come from here, the rest from the handle
    juce::int64 promised = -1; // the length the header gives, where it gives one
    juce::int64 decoded = 0;
    bool ended = false;
    juce::String stoppedBy;    // the decoder's complaint where it gave up before the end
    std::vector<float> floats;
    std::vector<int> ints;
};

// An audio file written through libsndfile into a descriptor, which stays open after close(), so
// that the file is never opened again by a name that may have changed in between.
class SoundFileWriter
{
public:
    // depth 16, 24 or 32 (float) for PCM formats; quality 0 to 10 (10 best) for lossy ones.
    // Tags go in where the format carries them; target names the file in messages. Throws
    // CommandError when the format cannot hold the audio.
    SoundFileWriter (int descriptor, const juce::File& target, const SoundFormat& format, int channels, double sampleRate,
                     int depth, double quality, const SoundTags& tags);
    ~SoundFileWriter();

    SoundFileWriter (const SoundFileWriter&) = delete;
    SoundFileWriter& operator= (const SoundFileWriter&) = delete;

    // Throws CommandError when the disk takes less than all of it.
    void write (const juce::AudioBuffer<float>& buffer, int start, int count, float gain = 1.0f);
    // Finishes the file; throws CommandError when that fails.
    void close();

    // Samples past full scale that an integer format clipped (none for float and lossy formats),
    // and the highest of them in dB over full scale.
    juce::int64 clippedSamples() const { return clipped; }
    float clippedPeakDb() const { return juce::Decibels::gainToDecibels (clippedPeak); }

private:
    SNDFILE* handle = nullptr;
    int channels;
    bool clips = false;
    juce::int64 clipped = 0;
    float clippedPeak = 1.0f;
    std::vector<float> interleaved;
};
