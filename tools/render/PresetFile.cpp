/*
 * Moves a processor's whole state between a file and the plug-in. load() turns what the file holds
 * into XML, checks its tag and feeds it in as binary state; save() writes the binary state itself.
 */
#include "PresetFile.h"
#include "Processor/StateXml.h"
#include "RenderError.h"

namespace PresetFile
{
void load (VelmoraProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.existsAsFile() || ! file.loadFileAsData (data))
        throw RenderError (RenderError::usage, ("preset '" + file.getFullPathName() + "' cannot be read").toStdString());

    // Binary state is tried first; plain XML text is the fallback.
    auto xml = readStateXml (data.getData(), (int) data.getSize());
    if (xml == nullptr)
        xml = parseStateText (static_cast<const char*> (data.getData()), data.getSize());

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (processor.apvts.state.getType().toString()))
        throw RenderError (RenderError::usage, ("preset '" + file.getFullPathName() + "' is not a Dravix state").toStdString());

    // Both kinds of file are packed again into the form setStateInformation() takes.
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*xml, blob);
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
}

void save (VelmoraProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    // The target is replaced only once the temporary holds everything.
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    if (! temp.getFile().replaceWithData (blob.getData(), blob.getSize()) || ! temp.overwriteTargetFileWithTemporary())
        throw RenderError (RenderError::rendering, ("could not write preset '" + file.getFullPathName() + "'").toStdString());
}
} // namespace PresetFile
