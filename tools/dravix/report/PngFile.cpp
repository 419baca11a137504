/*
 * Encodes the picture in memory first, so a failed encoding throws before anything goes to
 * AtomicFile::replace and the target stays untouched.
 */
#include "report/PngFile.h"
#include "audiofile/AtomicFile.h"
#include "cli/CommandError.h"

void writePng (const juce::Image& image, const juce::File& file)
{
    juce::MemoryOutputStream bytes;
    juce::PNGImageFormat png;
    if (! png.writeImageToStream (image, bytes))
        throw CommandError (CommandError::rendering, ("could not write '" + file.getFullPathName() + "'").toStdString());
    AtomicFile::replace (file, bytes.getData(), bytes.getDataSize());
}
