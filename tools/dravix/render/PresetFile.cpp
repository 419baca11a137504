/*
 * Brings a preset into the processor and writes the processor's state out. Loading finds the bytes
 * on disk or among the built-in presets, turns them into XML, checks the tag and the values, and
 * only then hands the state over, so a refused preset leaves the processor as it was. Saving
 * writes the state exactly as the processor gives it to a host.
 */
#include "render/PresetFile.h"
#include "audiofile/AtomicFile.h"
#include "cli/CommandError.h"
#include "render/ParamText.h"
#include "Processor/StateXml.h"

#include <BinaryData.h>

namespace PresetFile
{
const std::vector<BuiltIn>& builtIns()
{
    // Each name needs an embedded resource called name.preset, as loadBuiltIn looks for that;
    // without one the preset is listed but cannot be loaded.
    static const std::vector<BuiltIn> presets {
        { "podcast-quiet-room", "a podcast voice in a quiet room: moderate noise reduction, steady compression, some body and clarity" },
        { "noisy-room", "a voice in a noisy room: full noise reduction, a firmer gate and high-pass, compression" },
        { "voice-over-close", "a voice-over close to the microphone: less boom, more clarity, sibilance and harshness tamed" },
        { "gentle-cleanup", "a gentle clean-up: light noise reduction and compression, no gate, nothing else changed much" },
    };
    return presets;
}

namespace
{
// The name must be in the list above as well as among the resources, so other embedded files
// cannot be picked. Returns false, with data untouched, when nothing matches.
bool loadBuiltIn (const juce::String& name, juce::MemoryBlock& data)
{
    for (const auto& preset : builtIns())
        if (name == preset.name)
            for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
                if (juce::String (BinaryData::originalFilenames[i]) == name + ".preset")
                {
                    int size = 0;
                    const auto* bytes = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
                    data.replaceAll (bytes, (size_t) size);
                    return true;
                }
    return false;
}
} // namespace

void load (VelmoraProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock data;
    const bool fromFile = file.existsAsFile() && file.loadFileAsData (data);
    // Built-in presets are tried only when nothing exists at the path: a folder or an unreadable
    // file is an error, even if it bears a built-in name.
    if (! fromFile && (file.exists() || ! loadBuiltIn (file.getFileName(), data)))
        throw CommandError (CommandError::usage, ("preset '" + file.getFullPathName()
                                                  + "' cannot be read, and no built-in preset has that name (dravix presets lists them)")
                                                     .toStdString());

    auto xml = readStateXml (data.getData(), (int) data.getSize());
    // Data that does not read as a binary state gets a second try as plain text.
    if (xml == nullptr)
        xml = parseStateText (static_cast<const char*> (data.getData()), data.getSize());

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (processor.apvts.state.getType().toString()))
        throw CommandError (CommandError::usage, ("preset '" + file.getFullPathName() + "' is not a Dravix state").toStdString());

    // The plug-in takes what a host restores as best it can; a preset file that the user names
    // is checked as the values typed with --set are, so that a mistake in it is not lost.
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        if (param->hasAttribute ("value") && processor.apvts.getParameter (param->getStringAttribute ("id")) != nullptr)
        {
            try
            {
                ParamText::checkStored (processor.apvts, param->getStringAttribute ("id"), param->getStringAttribute ("value"));
            }
            catch (const CommandError& e)
            {
                // Wrapped again so that the message says which preset holds the bad value.
                throw CommandError (CommandError::usage, "preset '" + file.getFullPathName().toStdString() + "': " + e.what());
            }
        }

    // setStateInformation expects the binary form a host would pass, so XML from either source is
    // packed into it first.
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*xml, blob);
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
}

void save (VelmoraProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    AtomicFile::replace (file, blob.getData(), blob.getSize());
}
} // namespace PresetFile
