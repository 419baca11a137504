/*
 * Takes an output file from its checks to its final place. specFor() settles format, depth and
 * quality; openOutput() checks the target, then sets a writer on an AtomicFile's descriptor. Once
 * the samples are written, finish() closes the writer and reads the file back, and moveIntoPlace()
 * renames it over the target. Until that rename an existing target stays as it was.
 */
#include "audiofile/AudioFiles.h"
#include "cli/CommandError.h"

#include <sys/stat.h>
#include <unistd.h>

namespace AudioFiles
{
namespace
{
bool sameFile (const juce::File& a, const juce::File& b)
{
    // Device and inode tell one file under two paths or links; where either cannot be looked up,
    // only the paths are compared.
    struct stat sa {}, sb {};
    if (stat (a.getFullPathName().toRawUTF8(), &sa) != 0 || stat (b.getFullPathName().toRawUTF8(), &sb) != 0)
        return a == b;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
} // namespace

std::unique_ptr<SoundFileReader> openInput (const juce::File& file)
{
    return std::make_unique<SoundFileReader> (file);
}

void checkWritable (const juce::File& target, const juce::Array<juce::File>& inputs)
{
    // Empty entries stand for no file and are passed over.
    for (const auto& input : inputs)
        if (input != juce::File() && sameFile (target, input))
            throw CommandError (CommandError::usage, quoted (target) + " is the input file " + quoted (input)
                                                         + " of this run; choose another name");

    if (target.isDirectory())
        throw CommandError (CommandError::usage, "output " + quoted (target) + " is a directory");

    const auto dir = target.getParentDirectory();
    if (dir.existsAsFile())
        throw CommandError (CommandError::usage, "output folder " + quoted (dir) + " is a file, not a folder");
    if (! dir.isDirectory())
        throw CommandError (CommandError::usage, "output folder " + quoted (dir) + " does not exist");

    // The folder must be writable for the temporary and the rename. The target is asked about
    // separately because a rename would replace a read-only file without complaint.
    if (access (dir.getFullPathName().toRawUTF8(), W_OK) != 0
        || (target.exists() && access (target.getFullPathName().toRawUTF8(), W_OK) != 0))
        throw CommandError (CommandError::usage, "output " + quoted (target) + " cannot be written (permission denied)");
}

// A depth of 0 follows the source, and a negative quality takes the format's default.
OutputSpec specFor (const SoundFormat& format, const SoundFileReader& source, int channels, double sampleRate, int depth,
                    double quality)
{
    OutputSpec spec;
    spec.format = &format;
    spec.channels = channels;
    spec.sampleRate = sampleRate;
    spec.tags = source.tags();
    spec.quality = quality < 0.0 ? format.defaultQuality : quality;

    if (const auto problem = format.rateProblem (sampleRate); problem.isNotEmpty())
        throw CommandError (CommandError::usage, problem.toStdString());

    // Lossy formats leave here, so a depth asked for is neither checked nor stored.
    if (format.lossy)
        return spec;
    if (depth == 0)
    {
        depth = source.isFloat() ? 32 : source.bits();
        // 32 is kept only for float sources: a 32-bit integer source becomes 24, as does a depth
        // the format has no encoding for.
        if (format.encodingFor (depth) == 0 || (depth == 32 && ! source.isFloat()))
            depth = 24;
    }
    // Checks a depth given by the caller and the fallback to 24 alike.
    if (format.encodingFor (depth) == 0)
        throw CommandError (CommandError::usage, (juce::String (format.name).toUpperCase() + " cannot store "
                                                  + juce::String (depth) + "-bit samples; use --bits 16 or 24").toStdString());
    spec.depth = depth;
    return spec;
}

Output openOutput (const juce::File& file, const juce::Array<juce::File>& inputs, const OutputSpec& spec)
{
    // Comes first, so that a refused target leaves no temporary behind.
    checkWritable (file, inputs);
    Output out;
    // The writer works on this file's descriptor, so the AtomicFile has to exist before it and
    // outlast it.
    out.file = std::make_unique<AtomicFile> (file);
    out.writer = std::make_unique<SoundFileWriter> (out.file->descriptor(), file, *spec.format, spec.channels, spec.sampleRate,
                                                    spec.depth, spec.quality, spec.tags);
    return out;
}

void finish (Output& output, juce::int64 expectedLength, int expectedChannels)
{
    // Read now, since the writer is gone two steps later.
    output.clippedSamples = output.writer->clippedSamples();
    output.clippedPeakDb = output.writer->clippedPeakDb();
    output.writer->close();
    output.writer.reset();

    // Errors while closing may go unreported, so the file is read back before it goes in place.
    SF_INFO info {};
    const int descriptor = output.file->descriptor();
    // Writing moved the descriptor's offset, so it goes back to the start. SF_FALSE leaves the
    // descriptor open after sf_close, as AtomicFile closes it itself.
    SNDFILE* check = lseek (descriptor, 0, SEEK_SET) == 0 ? sf_open_fd (descriptor, SFM_READ, &info, SF_FALSE) : nullptr;
    // The length is counted in frames, not in samples over all channels.
    const bool whole = check != nullptr && info.frames == expectedLength && info.channels == expectedChannels;
    if (check != nullptr)
        sf_close (check);
    // The temporary is still uncommitted here and goes when the AtomicFile is destroyed.
    if (! whole)
        throw CommandError (CommandError::rendering, "the rendered file did not read back whole (disk full?); "
                                                         + quoted (output.file->target()) + " was not written");
}

// Call it after finish(), which closes the writer while the descriptor is still open.
void moveIntoPlace (Output& output)
{
    output.file->commit();
}

void commit (Output& output, juce::int64 expectedLength, int expectedChannels)
{
    // A throw here skips the rename.
    finish (output, expectedLength, expectedChannels);
    moveIntoPlace (output);
}
} // namespace AudioFiles
