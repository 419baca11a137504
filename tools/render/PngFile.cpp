/*
 * Encodes the image in memory first, so an encoding failure throws before the target file is
 * touched.
 */
#include "PngFile.h"
#include "AtomicFile.h"
#include "RenderError.h"

void writePng (const juce::Image& image, const juce::File& file)
{
    juce::MemoryOutputStream bytes;
    juce::PNGImageFormat png;
    if (! png.writeImageToStream (image, bytes))
        throw RenderError (RenderError::rendering, ("could not write '" + file.getFullPathName() + "'").toStdString());
    AtomicFile::replace (file, bytes.getData(), bytes.getDataSize());
}
