#include "audiofile/SoundFile.h"
#include "audiofile/HeaderCheck.h"
#include "cli/CommandError.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool isRegularFile (const juce::File& f)
{
    struct stat st {};
    return stat (f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISREG (st.st_mode);
}

void checkHeaderEnds (const juce::File& f)
{
    switch (HeaderCheck::run (f))
    {
        case HeaderCheck::Outcome::ends:
            return;
        case HeaderCheck::Outcome::stalls:
            throw CommandError (CommandError::usage, "input " + quoted (f) + " is damaged: its header could not be read within "
                                                         + std::to_string (HeaderCheck::deadlineMs / 1000) + " s");
        case HeaderCheck::Outcome::crashes:
            throw CommandError (CommandError::usage, "input " + quoted (f) + " is damaged: the file library cannot read its header");
        case HeaderCheck::Outcome::unknown:
            throw CommandError (CommandError::rendering, "input " + quoted (f) + " cannot be checked: no process could be started to read its header");
    }
}

constexpr int tagIds[] = { SF_STR_TITLE, SF_STR_ARTIST, SF_STR_ALBUM, SF_STR_COMMENT, SF_STR_DATE };

bool isLossy (int format)
{
    const int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_VORBIS || sub == SF_FORMAT_OPUS || sub == SF_FORMAT_MPEG_LAYER_I || sub == SF_FORMAT_MPEG_LAYER_II
           || sub == SF_FORMAT_MPEG_LAYER_III;
}

// The length a PCM file's header gives for its samples, in frames, or -1 where it gives none.
// The library trims a data chunk that runs past the end of the file to what is there and notes
// the header's figures in its log, each type its own way: "data : 1764000 (should be 587948)" in
// WAV, "SSND : 264608 (should be 88172)" in AIFF (whose size counts 8 bytes of offsets), the data
// chunk's size with its 24-byte header in W64 (whose "riff" line says the file is short), and the
// 64-bit "Data size" in RF64. A stream written to a pipe leaves its sizes at 0 or all ones, which
// say nothing.
juce::int64 headerLength (SNDFILE* handle, const SF_INFO& info)
{
    const int type = info.format & SF_FORMAT_TYPEMASK;
    if (type == SF_FORMAT_FLAC || type == SF_FORMAT_OGG || type == SF_FORMAT_MPEG)
        return info.frames;
    // The log quotes the file's own bytes, which need not be text: it is read as bytes.
    std::vector<char> log (16384);
    sf_command (handle, SFC_GET_LOG_INFO, log.data(), (int) log.size());
    log.back() = 0;
    const std::string text (log.data());
    if (text.find ("(should be") == std::string::npos)
        return info.frames; // every size the header gives fits the file
    std::istringstream lines (text);
    for (std::string line; std::getline (lines, line);)
    {
        const auto start = line.find_first_not_of (" \t");
        const auto colon = line.find (':');
        if (start == std::string::npos || colon == std::string::npos)
            continue;
        const auto key = line.substr (start, line.find_last_not_of (" \t", colon - 1) + 1 - start);
        if (key != "data" && key != "SSND" && key != "Data size")
            continue;
        const auto claimed = std::strtoull (line.c_str() + colon + 1, nullptr, 10);
        const bool thirtyTwoBits = key == "SSND" || (key == "data" && type != SF_FORMAT_W64);
        if (claimed == 0 || (thirtyTwoBits && claimed >= 0xffffffffull - 8))
            return -1;
        const unsigned long long chunkHeader = type == SF_FORMAT_W64 && key == "data" ? 24 : type == SF_FORMAT_AIFF ? 8 : 0;
        const int bytesPerFrame = info.channels * [&] {
            switch (info.format & SF_FORMAT_SUBMASK)
            {
                case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: return 1;
                case SF_FORMAT_PCM_16: return 2;
                case SF_FORMAT_PCM_24: return 3;
                case SF_FORMAT_DOUBLE: return 8;
                default: return 4;
            }
        }();
        return (juce::int64) ((claimed - std::min (claimed, chunkHeader)) / (unsigned long long) bytesPerFrame);
    }
    return info.frames;
}

juce::String seconds (juce::int64 frames, double rate)
{
    return juce::String ((double) frames / rate, 1) + " s";
}
} // namespace

SoundFileReader::SoundFileReader (const juce::File& f) : file (f)
{
    if (! file.existsAsFile())
        throw CommandError (CommandError::usage, "input " + quoted (file) + " does not exist");
    if (access (file.getFullPathName().toRawUTF8(), R_OK) != 0)
        throw CommandError (CommandError::usage, "input " + quoted (file) + " cannot be read (permission denied)");

    // A pipe or a device can be read only once, so only a regular file is tried in a copy first.
    if (isRegularFile (file))
        checkHeaderEnds (file);
    handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (handle == nullptr)
        throw CommandError (CommandError::usage, "input " + quoted (file) + " is not a readable audio file (dravix reads "
                                                     + SoundFormat::list().toStdString() + ")");

    if (info.channels < 1 || info.channels > maxChannels)
    {
        const auto n = info.channels;
        sf_close (handle);
        throw CommandError (CommandError::usage, "input " + quoted (file) + " has " + std::to_string (n) + " channels, more than the "
                                                     + std::to_string (maxChannels) + " read here");
    }
    if (info.samplerate < 8000 || info.samplerate > 384000)
    {
        const auto rate = info.samplerate;
        sf_close (handle);
        throw CommandError (CommandError::usage, "input " + quoted (file) + " has an unsupported sample rate of "
                                                     + std::to_string (rate) + " Hz");
    }
    // A stream whose length is not known (a pipe, a FLAC whose header leaves it out) says so with an
    // absurd one.
    if (info.frames < 0 || info.frames >= (sf_count_t) 1 << 40)
        info.frames = -1;
    promised = headerLength (handle, info);
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
    {
        try
        {
            mpeg = std::make_unique<MpegStream> (file, info.channels, info.samplerate);
        }
        catch (...)
        {
            sf_close (handle);
            throw;
        }
        info.frames = mpeg->frames();
        promised = mpeg->promised();
    }
}

SoundFileReader::~SoundFileReader()
{
    sf_close (handle);
}

bool SoundFileReader::lossy() const
{
    return isLossy (info.format);
}

bool SoundFileReader::isFloat() const
{
    const int sub = info.format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

int SoundFileReader::bits() const
{
    if (lossy())
        return 0;
    if (isFloat())
        return 32;
    switch (info.format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_16: return 16;
        case SF_FORMAT_PCM_24: return 24;
        case SF_FORMAT_PCM_32: return 32;
        default: return 16;
    }
}

SoundTags SoundFileReader::tags() const
{
    SoundTags found;
    for (int id : tagIds)
        if (const char* text = sf_get_string (handle, id); text != nullptr && *text != 0)
            found.emplace_back (id, text);
    return found;
}

int SoundFileReader::read (juce::AudioBuffer<float>& buffer, int count)
{
    // A stream that stopped short, at its end or at damage, stays ended.
    if (ended)
        return 0;
    const auto n = (size_t) count * (size_t) info.channels;
    sf_count_t got = 0;
    if (isFloat() || lossy())
    {
        floats.resize (n);
        got = mpeg != nullptr ? mpeg->read (floats.data(), count) : sf_readf_float (handle, floats.data(), count);
        // A float file may hold anything: what is not a number becomes silence.
        for (int c = 0; c < info.channels; ++c)
            for (sf_count_t i = 0; i < got; ++i)
                if (const float x = floats[(size_t) (i * info.channels + c)]; std::isfinite (x))
                    buffer.setSample (c, (int) i, x);
                else
                    buffer.setSample (c, (int) i, 0.0f);
    }
    else
    {
        // Left-justified 32-bit integers scaled by 1 / (2^31 - 1): the same floats JUCE's readers give.
        ints.resize (n);
        got = sf_readf_int (handle, ints.data(), count);
        const float scale = 1.0f / (float) 0x7fffffff;
        for (int c = 0; c < info.channels; ++c)
            for (sf_count_t i = 0; i < got; ++i)
                buffer.setSample (c, (int) i, scale * (float) ints[(size_t) (i * info.channels + c)]);
    }
    if (mpeg != nullptr && got < count && mpeg->error().isNotEmpty())
        stoppedBy = mpeg->error();
    else if (got < count && sf_error (handle) != SF_ERR_NO_ERROR)
        stoppedBy = juce::String (sf_strerror (handle)).fromLastOccurrenceOf ("Error :", false, false).trim().trimCharactersAtEnd (".");
    got = std::max<sf_count_t> (0, got);
    ended = got < count;
    decoded += got;
    return (int) got;
}

juce::String SoundFileReader::damage() const
{
    const double rate = info.samplerate;
    // A lossy stream's length is the encoder's estimate, good to about a frame.
    const juce::int64 slack = lossy() ? (juce::int64) (0.1 * rate) : 0;
    if (promised >= 0 && decoded + slack < promised)
        return seconds (decoded, rate) + " of the " + seconds (promised, rate) + " its header gives decoded; the rest is cut off or damaged";
    if (stoppedBy.isNotEmpty())
        return "decoding stopped at " + seconds (decoded, rate) + " (" + stoppedBy + "); the rest is damaged";
    return {};
}

void SoundFileReader::rewind()
{
    if (mpeg != nullptr)
        mpeg->rewind();
    else if (sf_seek (handle, 0, SEEK_SET) != 0)
        throw CommandError (CommandError::rendering, "reading " + quoted (file) + " again from its start failed");
    decoded = 0;
    ended = false;
    stoppedBy.clear();
}

SoundFileWriter::SoundFileWriter (int descriptor, const juce::File& target, const SoundFormat& format, int numChannels,
                                  double sampleRate, int depth, double quality, const SoundTags& tags)
    : channels (numChannels)
{
    SF_INFO info {};
    info.channels = numChannels;
    info.samplerate = (int) std::lround (sampleRate);
    info.format = format.sndfileFormat | (format.lossy ? 0 : format.encodingFor (depth));
    handle = sf_open_fd (descriptor, SFM_WRITE, &info, SF_FALSE);
    if (handle == nullptr)
        throw CommandError (CommandError::usage, "cannot write " + std::to_string (numChannels) + "-channel audio at "
                                                     + std::to_string (info.samplerate) + " Hz to " + quoted (target) + ": "
                                                     + sf_strerror (nullptr));

    if (format.sndfileFormat == SF_FORMAT_RF64 && juce::String (format.name) == "wav")
        sf_command (handle, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    // Overs are clipped, not wrapped round, where the samples become integers.
    sf_command (handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    clips = ! format.lossy && depth != 32;
    if (format.lossy)
    {
        if ((format.sndfileFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
        {
            int mode = SF_BITRATE_MODE_VARIABLE;
            sf_command (handle, SFC_SET_BITRATE_MODE, &mode, sizeof (mode));
        }
        const double q = juce::jlimit (0.0, 10.0, quality);
        double level = 1.0 - q / 10.0;
        // libsndfile spreads Opus's compression level evenly over 6 to 510 kbps; the quality steps
        // here go by ratios instead: 16 kbps at 0, 96 at 5, the most there is at 10.
        if ((format.sndfileFormat & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS)
            level = juce::jlimit (0.0, 1.0, (510.0 - 16.0 * std::pow (6.0, q / 5.0)) / 504.0);
        sf_command (handle, SFC_SET_COMPRESSION_LEVEL, &level, sizeof (level));
    }
    for (const auto& [id, text] : tags)
        sf_set_string (handle, id, text.c_str()); // a format without a place for a tag just leaves it out
}

SoundFileWriter::~SoundFileWriter()
{
    if (handle != nullptr)
        sf_close (handle);
}

void SoundFileWriter::write (const juce::AudioBuffer<float>& buffer, int start, int count, float gain)
{
    interleaved.resize ((size_t) count * (size_t) channels);
    for (int c = 0; c < channels; ++c)
    {
        const float* in = buffer.getReadPointer (c, start);
        for (int i = 0; i < count; ++i)
            interleaved[(size_t) (i * channels + c)] = in[i] * gain;
    }
    if (clips)
        for (const float x : interleaved)
            if (std::abs (x) > 1.0f)
            {
                ++clipped;
                clippedPeak = std::max (clippedPeak, std::abs (x));
            }
    if (sf_writef_float (handle, interleaved.data(), count) != count)
        throw CommandError (CommandError::rendering, std::string ("writing the output failed (disk full?): ") + sf_strerror (handle));
}

void SoundFileWriter::close()
{
    const int error = sf_error (handle);
    const int closed = sf_close (handle);
    handle = nullptr;
    if (error != SF_ERR_NO_ERROR || closed != 0)
        throw CommandError (CommandError::rendering, "finishing the output failed (disk full?)");
}
