/*
 * Delivers the input's chosen channels at the output's rate. Without a resampler, read() passes
 * straight to readChosen(); with one, it feeds chunks from readChosen() to soxr and keeps in
 * chosen what soxr has not yet taken, so each call carries on where the last one stopped. At the
 * file's end the total is padded or trimmed to the length its decoded frames come to.
 */
#include "render/SourceAudio.h"
#include "audiofile/SoundFile.h"
#include "cli/CommandError.h"

#include <soxr.h>

#include <cmath>

namespace
{
constexpr int fileChunk = 4096;
} // namespace

SourceAudio::SourceAudio (SoundFileReader& file, const ChannelChoice& c, double r)
    : reader (file), choice (c), outChannels (c.channelsFrom (file.channels(), file.path())), rate (r)
{
    fileBlock.setSize (reader.channels(), fileChunk);
    chosen.setSize (outChannels, fileChunk);
    const double fileRate = reader.sampleRate();
    if (reader.lengthKnown())
        length = atRate (reader.frames());
    // Rates less than half a hertz apart count as equal, and no resampler is made.
    if (std::abs (rate - fileRate) < 0.5)
        return;

    soxr_error_t error = nullptr;
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec (SOXR_HQ, 0);
    resampler = soxr_create (fileRate, rate, (unsigned) outChannels, &error, &io, &quality, nullptr);
    if (resampler == nullptr || error != nullptr)
        throw CommandError (CommandError::rendering, std::string ("the resampler cannot start: ") + (error != nullptr ? error : "no memory"));
}

juce::int64 SourceAudio::atRate (juce::int64 fileFrames) const
{
    // A file of a frame or two still comes out, whatever the ratio.
    return fileFrames > 0 ? std::max<juce::int64> (1, std::llround ((double) fileFrames * rate / reader.sampleRate())) : 0;
}

SourceAudio::~SourceAudio()
{
    if (resampler != nullptr)
        soxr_delete (resampler);
}

int SourceAudio::readChosen (juce::AudioBuffer<float>& buffer, int count)
{
    // When the channels stay as they are, the file is read straight into buffer, without the copy
    // through fileBlock.
    if ((choice.picked.empty() || ! choice.fits (reader.channels())) && ! choice.mono)
        return reader.read (buffer, count);
    fileBlock.setSize (reader.channels(), count, false, false, true);
    const int got = reader.read (fileBlock, count);
    choice.apply (fileBlock, buffer, got);
    return got;
}

int SourceAudio::read (juce::AudioBuffer<float>& buffer, int count)
{
    if (resampler == nullptr)
        return readChosen (buffer, count);

    const float* in[SoundFileReader::maxChannels];
    float* out[SoundFileReader::maxChannels];
    int done = 0;
    while (done < count)
    {
        // chosen is refilled only once soxr has taken all of it, since a new chunk overwrites the
        // old.
        if (pending == 0 && ! fileEnded)
        {
            pending = readChosen (chosen, fileChunk);
            offset = 0;
            fileEnded = pending == 0;
        }
        for (int c = 0; c < outChannels; ++c)
        {
            in[c] = chosen.getReadPointer (c, offset);
            out[c] = buffer.getWritePointer (c, done);
        }
        size_t used = 0, made = 0;
        // No input at all tells the resampler that the file has ended, and it lets out what it holds.
        if (const auto error = soxr_process (resampler, fileEnded ? nullptr : in, (size_t) pending, &used, out, (size_t) (count - done), &made))
            throw CommandError (CommandError::rendering, std::string ("resampling failed: ") + error);
        offset += (int) used;
        pending -= (int) used;
        done += (int) made;
        // Before the file's end a turn may well make nothing while the resampler fills up; only
        // after it does that mean there is no more.
        if (fileEnded && made == 0)
            break;
    }
    // What the file's decoded length comes to at this rate, neither more nor less, so that the
    // output ends where the input does.
    if (fileEnded)
    {
        // With 1088 frames due and 1024 already produced, this call owes 64: 60 from soxr are
        // padded with 4 of silence, and 70 are cut to 64.
        const auto due = atRate (reader.decodedFrames());
        if (done < count && produced + done < due)
        {
            const int pad = (int) std::min<juce::int64> (count - done, due - produced - done);
            for (int c = 0; c < outChannels; ++c)
                buffer.clear (c, done, pad);
            done += pad;
        }
        done = (int) std::max<juce::int64> (0, std::min<juce::int64> (done, due - produced));
    }
    produced += done;
    return done;
}
