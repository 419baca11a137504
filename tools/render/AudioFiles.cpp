/*
 * Opens audio for reading, and writes audio through a hidden temporary file that replaces the
 * target only after it has been read back. The caller takes an Output from openOutput, sends the
 * samples to its writer and passes the same Output to commit. If it is dropped before that, the
 * temporary file is deleted and the target stays as it was. Input, output and the check in commit
 * share one set of registered formats, so what can be written can also be read back.
 */
#include "AudioFiles.h"
#include "RenderError.h"

#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string quoted (const juce::File& f)
{
    return ("'" + f.getFullPathName() + "'").toStdString();
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};
    // stat follows symbolic links, and device and inode together identify a file, so links and
    // other spellings of a path count as the same file. An output that does not exist yet has no
    // inode, and then the paths are compared.
    if (stat (a.getFullPathName().toRawUTF8(), &sa) != 0 || stat (b.getFullPathName().toRawUTF8(), &sb) != 0)
        return a == b;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
} // namespace

AudioFiles::AudioFiles()
{
    // The manager takes ownership of the formats; the flag marks WAV as the default one.
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
}

std::unique_ptr<juce::AudioFormatReader> AudioFiles::openInput (const juce::File& file)
{
    // Existence and permission are checked before the reader is made, because createReaderFor
    // returns null for these cases too and could not say which it was.
    if (! file.existsAsFile())
        throw RenderError (RenderError::usage, "input " + quoted (file) + " does not exist");

    if (access (file.getFullPathName().toRawUTF8(), R_OK) != 0)
        throw RenderError (RenderError::usage, "input " + quoted (file) + " cannot be read (permission denied)");

    // The manager goes by the file's extension before it looks at the contents, so a WAV file
    // under a foreign extension also ends up as null.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        throw RenderError (RenderError::usage, "input " + quoted (file) + " is not a readable WAV, AIFF or FLAC file");

    if (reader->numChannels < 1 || reader->numChannels > 2)
        throw RenderError (RenderError::usage, "input " + quoted (file) + " has " + std::to_string (reader->numChannels)
                                                   + " channels; only mono and stereo files can be processed");

    if (reader->sampleRate < 8000.0 || reader->sampleRate > 384000.0)
        throw RenderError (RenderError::usage, "input " + quoted (file) + " has an unsupported sample rate of "
                                                   + std::to_string ((int) reader->sampleRate) + " Hz");
    return reader;
}

void AudioFiles::checkWritable (const juce::File& target, const juce::Array<juce::File>& inputs)
{
    // Runs before anything is opened for writing, so a refusal costs no data. Empty entries in
    // inputs stand for no file and are passed over.
    for (const auto& input : inputs)
        if (input != juce::File() && sameFile (target, input))
            throw RenderError (RenderError::usage, quoted (target) + " is the input file " + quoted (input)
                                                       + " of this run; choose another name");

    if (target.isDirectory())
        throw RenderError (RenderError::usage, "output " + quoted (target) + " is a directory");

    const auto dir = target.getParentDirectory();
    if (dir.existsAsFile())
        throw RenderError (RenderError::usage, "output folder " + quoted (dir) + " is a file, not a folder");
    if (! dir.isDirectory())
        throw RenderError (RenderError::usage, "output folder " + quoted (dir) + " does not exist");

    // The folder must be writable because the temporary file is created in it and renamed there.
    // The target is checked as well when it exists, since a rename would replace even a
    // write-protected file.
    if (access (dir.getFullPathName().toRawUTF8(), W_OK) != 0
        || (target.exists() && access (target.getFullPathName().toRawUTF8(), W_OK) != 0))
        throw RenderError (RenderError::usage, "output " + quoted (target) + " cannot be written (permission denied)");
}

AudioFiles::Output AudioFiles::openOutput (const juce::File& file, const juce::Array<juce::File>& inputs,
                                           const juce::AudioFormatReader& source, int bits)
{
    checkWritable (file, inputs);

    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    if (format == nullptr)
        throw RenderError (RenderError::usage, "output " + quoted (file) + " needs the extension .wav, .aif, .aiff or .flac");

    const auto depths = format->getPossibleBitDepths();
    if (bits == 0)
    {
        // The input's depth is kept if the format offers it, else 24 bits are used: 32-bit float
        // to FLAC becomes 24, 16-bit stays 16. Floating-point input keeps its depth in WAV alone.
        // A depth asked for by the caller is not adjusted but refused below.
        bits = (int) source.bitsPerSample;
        if (! depths.contains (bits) || (source.usesFloatingPointData && ! format->getFormatName().contains ("WAV")))
            bits = 24;
    }
    if (! depths.contains (bits))
        throw RenderError (RenderError::usage, (format->getFormatName() + " cannot store " + juce::String (bits)
                                                + "-bit samples; use --bits 16 or 24").toStdString());

    Output out;
    // Placed in the target's folder, so that the final move is a rename within one file system. It
    // keeps the target's extension, by which commit finds the format to read it back. From here
    // on, a throw destroys out and deletes the file.
    out.temp = std::make_unique<juce::TemporaryFile> (file, juce::TemporaryFile::useHiddenFile);
    auto stream = out.temp->getFile().createOutputStream();
    if (stream == nullptr)
        throw RenderError (RenderError::usage, "output " + quoted (file) + " cannot be written");

    juce::StringPairArray metadata;
    // The writer takes the stream over only when it is created, so stream keeps ownership until
    // then and closes the file if this fails. The metadata is empty: tags of the source are not
    // carried over.
    out.writer.reset (format->createWriterFor (stream.get(), source.sampleRate, source.numChannels, bits, metadata, 0));
    if (out.writer == nullptr)
        throw RenderError (RenderError::usage, "cannot write " + std::to_string (source.numChannels) + "-channel "
                                                   + std::to_string (bits) + "-bit audio to " + quoted (file));
    stream.release(); // the writer owns the stream now
    return out;
}

void AudioFiles::commit (Output& output, juce::int64 expectedLength, unsigned int expectedChannels)
{
    output.writer.reset(); // flushes and closes the file; errors there go unreported, so read it back

    std::unique_ptr<juce::AudioFormatReader> check (formats.createReaderFor (output.temp->getFile()));
    // A full disk can leave a file that is short or has no usable header. Throwing here leaves an
    // existing target untouched. The length counts samples per channel, not the total over the
    // channels.
    if (check == nullptr || check->lengthInSamples != expectedLength || check->numChannels != expectedChannels)
        throw RenderError (RenderError::rendering, "the rendered file did not read back whole (disk full?); "
                                                       + quoted (output.temp->getTargetFile()) + " was not written");

    if (! output.temp->overwriteTargetFileWithTemporary())
        throw RenderError (RenderError::rendering, "could not move the rendered file into place at "
                                                       + quoted (output.temp->getTargetFile()));
}
