/*
 * Test support built around child processes: a test writes its input with write, starts the
 * program under test through renderer, and then reads the files left behind through read, digest
 * or ffmpegReads. The readers and writers share one format manager, and the Renderer fixture gives
 * each test a temporary folder of its own, removed afterwards. Everything sits in an unnamed
 * namespace, so each source that includes the header gets its own copy, and helpers it leaves
 * unused are marked or inline to keep the compiler quiet.
 */
#pragma once

// Runs the `dravix` program as a user would and reads what it wrote: audio through JUCE's
// readers, and, for the formats JUCE does not read and for loudness, through ffmpeg, a meter and
// decoder independent of the program's own.

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace
{
struct Run
{
    // Stays -1 when the program could not be started, which matches none of the codes the tests
    // expect.
    int exitCode = -1;
    juce::String output;
};

// stream: ChildProcess::wantStdOut or wantStdErr, the one to capture.
Run renderer (const juce::StringArray& args, int stream = juce::ChildProcess::wantStdErr)
{
    juce::StringArray command { DRAVIX_RENDERER };
    command.addArray (args);
    juce::ChildProcess child;
    Run r;
    if (! child.start (command, stream))
        return r;
    // Read before waiting: a child that fills its output pipe blocks until someone drains it, so
    // waiting first could stall both sides until the timeout.
    r.output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    r.exitCode = (int) child.getExitCode();
    return r;
}

struct Audio
{
    std::vector<std::vector<float>> channels;
    double rate = 0.0;
    int bits = 0;
    bool isFloat = false;
};

juce::AudioFormatManager& formats()
{
    static juce::AudioFormatManager m;
    // Registers once, on the first call; JUCE does not expect the same formats to be added to a
    // manager twice.
    if (m.getNumKnownFormats() == 0)
        m.registerBasicFormats();
    return m;
}

void write (const juce::File& f, const std::vector<std::vector<float>>& channels, double rate, int bits)
{
    // JUCE's file output stream appends to an existing file, so a test that reuses a name such as
    // tone.wav needs the old one gone first.
    f.deleteFile();
    auto* format = formats().findFormatForFileExtension (f.getFileExtension());
    std::unique_ptr<juce::OutputStream> stream (f.createOutputStream().release());
    std::unique_ptr<juce::AudioFormatWriter> w (format->createWriterFor (stream.get(), rate, (unsigned) channels.size(), bits, {}, 0));
    ASSERT_NE (w, nullptr);
    // On success the writer owns the stream, so it is let go here to avoid a double delete. When
    // no writer was made, the assertion has already returned and the unique_ptr still frees it.
    stream.release();
    std::vector<const float*> ptrs;
    for (auto& c : channels)
        ptrs.push_back (c.data());
    // The first channel's length counts for all, so there must be at least one channel and none
    // may be shorter than it.
    w->writeFromFloatArrays (ptrs.data(), (int) ptrs.size(), (int) channels[0].size());
}

[[maybe_unused]] Audio read (const juce::File& f)
{
    Audio a;
    std::unique_ptr<juce::AudioFormatReader> r (formats().createReaderFor (f));
    // An unreadable file gives no channels, a rate of 0 and 0 bits, so callers check the channel
    // count before they index.
    if (r == nullptr)
        return a;
    juce::AudioBuffer<float> b ((int) r->numChannels, (int) r->lengthInSamples);
    r->read (&b, 0, b.getNumSamples(), 0, true, true);
    for (int c = 0; c < b.getNumChannels(); ++c)
        a.channels.emplace_back (b.getReadPointer (c), b.getReadPointer (c) + b.getNumSamples());
    a.rate = r->sampleRate;
    a.bits = (int) r->bitsPerSample;
    a.isFloat = r->usesFloatingPointData;
    return a;
}

// Joins the file's size to a hash of its content, so that two files can be compared by one short
// string in a failure message. A missing file gives the digest of empty content.
[[maybe_unused]] juce::String digest (const juce::File& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData (m);
    return juce::String ((juce::int64) m.getSize()) + ":" + juce::String (juce::DefaultHashFunctions::generateHash (m.toBase64Encoding(), 1 << 30));
}

class Renderer : public ::testing::Test
{
protected:
    juce::TemporaryFile dirHolder;
    juce::File dir;
    juce::File stereoIn;

    void SetUp() override
    {
        dir = dirHolder.getFile();
        dir.createDirectory();
        stereoIn = dir.getChildFile ("in.wav");
        // 30011 frames are odd, so no power-of-two block size above 1 divides them: the length
        // does not fall on a block boundary.
        write (stereoIn, { noise (30011, 1, 0.3f), noise (30011, 2, 0.3f) }, 48000.0, 24);
    }

    void TearDown() override { dir.deleteRecursively(); }

    juce::String path (const char* name) const { return dir.getChildFile (name).getFullPathName(); }
};


// ffmpeg's view of a file: its samples as floats, interleaved, and what its loudness meter reads.
struct Decoded
{
    std::vector<float> interleaved;
    int channels = 0;
    double rate = 0.0;
    double integratedLufs = NAN, truePeakDbtp = NAN;
    juce::String codec;
    juce::StringPairArray tags;
};

inline juce::String program (const juce::StringArray& command)
{
    juce::ChildProcess child;
    // A program that cannot be started gives empty text; ffmpegReads then keeps its defaults, and
    // the NAN loudness fails any comparison with a tolerance.
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {};
    auto text = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    return text;
}

inline Decoded ffmpegReads (const juce::File& f)
{
    Decoded d;
    const auto probe = juce::StringArray::fromLines (program ({ "ffprobe", "-v", "error", "-select_streams", "a:0",
                                                                "-show_entries", "stream=codec_name,channels,sample_rate:stream_tags:format_tags",
                                                                "-of", "default=noprint_wrappers=1", f.getFullPathName() }));
    for (const auto& line : probe)
    {
        const auto key = line.upToFirstOccurrenceOf ("=", false, false), value = line.fromFirstOccurrenceOf ("=", false, false);
        if (key == "codec_name")
            d.codec = value;
        else if (key == "channels")
            d.channels = value.getIntValue();
        else if (key == "sample_rate")
            d.rate = value.getDoubleValue();
        else if (key.startsWith ("TAG:"))
            d.tags.set (key.substring (4).toLowerCase(), value);
    }

    // The samples go through a raw file beside the input, since the text returned by program is no
    // place for binary data.
    const auto raw = f.getSiblingFile (f.getFileName() + ".f32");
    program ({ "ffmpeg", "-v", "error", "-y", "-i", f.getFullPathName(), "-f", "f32le", raw.getFullPathName() });
    juce::MemoryBlock bytes;
    raw.loadFileAsData (bytes);
    raw.deleteFile();
    d.interleaved.resize (bytes.getSize() / sizeof (float));
    std::memcpy (d.interleaved.data(), bytes.getData(), d.interleaved.size() * sizeof (float));

    // The integrated loudness so far and each frame's true peak, at full precision.
    const auto meter = juce::StringArray::fromLines (program ({ "ffmpeg", "-nostats", "-i", f.getFullPathName(), "-af",
                                                                "ebur128=peak=true:metadata=1,ametadata=mode=print", "-f", "null", "-" }));
    double peak = 0.0;
    for (const auto& line : meter)
    {
        // The meter prints a running value for each frame, so the last line seen leaves the figure
        // for the whole file. The true peak is per frame and linear, hence the maximum here and
        // the conversion to dB after the loop.
        if (line.contains ("lavfi.r128.I="))
            d.integratedLufs = line.fromFirstOccurrenceOf ("lavfi.r128.I=", false, false).getDoubleValue();
        else if (line.contains ("lavfi.r128.true_peak="))
            peak = std::max (peak, line.fromFirstOccurrenceOf ("lavfi.r128.true_peak=", false, false).getDoubleValue());
    }
    // The small addend keeps the logarithm finite: a peak of 0 reads as -240 dB.
    d.truePeakDbtp = 20.0 * std::log10 (peak + 1.0e-12);
    return d;
}

// Encodes a WAV into another type with ffmpeg, as a recorder or a call app would have.
inline void encode (const juce::File& wav, const juce::File& out, const juce::StringArray& options)
{
    juce::StringArray command { "ffmpeg", "-v", "error", "-y", "-i", wav.getFullPathName() };
    command.addArray (options);
    command.add (out.getFullPathName());
    program (command);
    ASSERT_TRUE (out.existsAsFile()) << out.getFullPathName();
}

[[maybe_unused]] inline juce::StringArray linesMentioning (const juce::String& text, const juce::String& what)
{
    juce::StringArray found;
    for (const auto& line : juce::StringArray::fromLines (text))
        if (line.contains (what))
            found.add (line);
    return found;
}

// Every file and folder below dir, hidden ones included.
inline juce::StringArray everythingIn (const juce::File& dir)
{
    juce::StringArray names;
    for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, true, "*",
                                             juce::File::FollowSymlinks::no))
        names.add (f.getRelativePathFrom (dir));
    // Folder listings come in no fixed order; sorted names can be compared as a list.
    names.sort (false);
    return names;
}
} // namespace
