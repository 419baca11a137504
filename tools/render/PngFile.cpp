#include "PngFile.h"
#include "RenderError.h"

void writePng (const juce::Image& image, const juce::File& file)
{
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream stream (temp.getFile());
        juce::PNGImageFormat png;
        if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
            throw RenderError (RenderError::rendering, ("could not write '" + file.getFullPathName() + "'").toStdString());
    }
    if (! temp.overwriteTargetFileWithTemporary())
        throw RenderError (RenderError::rendering, ("could not write '" + file.getFullPathName() + "'").toStdString());
}
