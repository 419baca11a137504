/*
 * Keeps one fixed table of the formats the renderer can write and answers questions from it: which
 * entry fits a name, a file extension or a libsndfile format code, and which rates and depths an
 * entry takes. Lookups hand out pointers into that table, which lasts as long as the process, so
 * callers must not free them.
 */
#include "audiofile/SoundFormat.h"

#include <sndfile.h>

#include <cmath>

const std::vector<SoundFormat>& SoundFormat::all()
{
    // WAV goes out as RF64 that stays plain WAV while it is under 4 GB.
    static const std::vector<SoundFormat> formats {
        { "wav", "wav", SF_FORMAT_RF64, false, { 16, 24, 32 }, {}, 0.0 },
        { "rf64", "rf64", SF_FORMAT_RF64, false, { 16, 24, 32 }, {}, 0.0 },
        { "w64", "w64", SF_FORMAT_W64, false, { 16, 24, 32 }, {}, 0.0 },
        { "aiff", "aiff", SF_FORMAT_AIFF, false, { 16, 24 }, {}, 0.0 },
        { "flac", "flac", SF_FORMAT_FLAC, false, { 16, 24 }, {}, 0.0 },
        { "ogg", "ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true, {}, {}, 5.0 },
        { "opus", "opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, true, {}, { 8000, 12000, 16000, 24000, 48000 }, 5.0 },
        { "mp3", "mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, true, {},
          { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 }, 8.0 },
    };
    return formats;
}

const SoundFormat* SoundFormat::named (const juce::String& name)
{
    const auto n = name.toLowerCase();
    // Other spellings are folded onto the table's names first: "BWF" becomes "bwf" and then "wav".
    const juce::String alias = n == "aif" || n == "aifc"                ? "aiff"
                               : n == "vorbis" || n == "oga"            ? "ogg"
                               : n == "wave" || n == "bwf"              ? "wav"
                                                                        : n;
    for (const auto& f : all())
        if (alias == f.name)
            return &f;
    return nullptr;
}

const SoundFormat* SoundFormat::forFile (const juce::File& file)
{
    return named (file.getFileExtension().fromFirstOccurrenceOf (".", false, false));
}

const SoundFormat* SoundFormat::forStream (int sndfileFormat)
{
    switch (sndfileFormat & SF_FORMAT_TYPEMASK)
    {
        // An RF64 input gives the "wav" entry, not "rf64", though both write the same container.
        case SF_FORMAT_WAV: case SF_FORMAT_WAVEX: case SF_FORMAT_RF64: return named ("wav");
        case SF_FORMAT_W64: return named ("w64");
        case SF_FORMAT_AIFF: return named ("aiff");
        case SF_FORMAT_FLAC: return named ("flac");
        // Ogg can hold several codecs, so the encoding bits decide; whatever is not Opus gets the
        // Vorbis entry.
        case SF_FORMAT_OGG: return named ((sndfileFormat & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? "opus" : "ogg");
        case SF_FORMAT_MPEG: return named ("mp3");
        default: return nullptr;
    }
}

juce::String SoundFormat::list()
{
    juce::StringArray names;
    for (const auto& f : all())
        names.add (f.name);
    return names.joinIntoString (", ");
}

juce::String SoundFormat::rateProblem (double sampleRate) const
{
    if (rates.empty())
        return {};
    juce::StringArray allowed;
    for (int r : rates)
    {
        // Half a hertz of slack lets a computed rate such as 44100.2 pass as 44100.
        if (std::abs (sampleRate - r) < 0.5)
            return {};
        allowed.add (juce::String (r));
    }
    return juce::String (name).toUpperCase() + " cannot store audio at " + juce::String (sampleRate, 0)
           + " Hz (it takes " + allowed.joinIntoString (", ") + " Hz); choose one of those with --rate, or another --format";
}

double SoundFormat::rateFor (double sampleRate) const
{
    if (rateProblem (sampleRate).isEmpty())
        return sampleRate;
    // Opus skips the search below: 22050 Hz goes to 48000, though 24000 is nearer.
    if ((sndfileFormat & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS)
        return 48000.0;
    // The list has an entry here, since an empty one has already returned above. A tie keeps the
    // earlier, lower rate: 14000 Hz for MP3 gives 12000, not 16000.
    double nearest = rates.front();
    for (int r : rates)
        if (std::abs (r - sampleRate) < std::abs (nearest - sampleRate))
            nearest = r;
    return nearest;
}

int SoundFormat::encodingFor (int depth) const
{
    if (std::find (bits.begin(), bits.end(), depth) == bits.end())
        return 0;
    // These are the encoding bits alone, without the container. The last branch means 32, the one
    // other depth the table lists.
    return depth == 16 ? SF_FORMAT_PCM_16 : depth == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
}
