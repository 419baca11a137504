/*
 * Builds the bytes of a .vstpreset file in memory: a header of fixed size, the component state, an
 * XML description and a closing list that says where the two chunks lie. The list's place is known
 * only after the chunks are written, so make() leaves a gap in the header and fills it at the end.
 */
#include "presets/VstPresetFile.h"

#include <iterator>

namespace VstPresetFile
{
juce::String processorClassId()
{
    // The wrapper's component class: two fixed words, then the manufacturer's and the plug-in's
    // codes, each printed as eight hex digits.
    const juce::uint32 words[] { 0xABCDEF01u, 0x9182FAEBu, (juce::uint32) JucePlugin_ManufacturerCode,
                                 (juce::uint32) JucePlugin_PluginCode };
    juce::String id;
    // Padding keeps leading zeros, so four words always give 32 characters, the length make()
    // writes for the class id.
    for (auto w : words)
        id << juce::String::toHexString ((juce::int64) w).paddedLeft ('0', 8).toUpperCase();
    return id;
}

namespace
{
// The description hosts show in their browsers; XmlElement escapes the name.
juce::String metaInfo (const juce::String& name)
{
    juce::XmlElement info ("MetaInfo");
    const auto add = [&info] (const char* id, const juce::String& value) {
        auto* attr = info.createNewChildElement ("Attr");
        attr->setAttribute ("id", id);
        attr->setAttribute ("value", value);
        attr->setAttribute ("type", "string");
        attr->setAttribute ("flags", "writeProtected");
    };
    add ("MediaType", "VstPreset");
    add ("PlugInName", JucePlugin_Name);
    add ("PlugInCategory", JucePlugin_Vst3Category);
    add ("Name", name);
    return info.toString();
}

struct Chunk
{
    const char* id;
    juce::int64 offset;
    juce::int64 size;
};
} // namespace

juce::MemoryBlock make (const juce::MemoryBlock& componentState, const juce::String& name)
{
    juce::MemoryOutputStream out;
    // Header: magic, format version, class id, then where the chunk list starts.
    out.write ("VST3", 4);
    out.writeInt (1);
    const auto classId = processorClassId();
    out.write (classId.toRawUTF8(), 32);
    // Byte 40, after 4 for the magic, 4 for the version and 32 for the class id. The gap takes 8
    // bytes, so the state starts at 48; with a state of 100 bytes the description starts at 148.
    const auto listOffsetAt = out.getPosition();
    out.writeInt64 (0);

    Chunk chunks[] { { "Comp", 0, 0 }, { "Info", 0, 0 } };
    chunks[0].offset = (juce::int64) out.getPosition();
    out.write (componentState.getData(), componentState.getSize());
    chunks[0].size = (juce::int64) out.getPosition() - chunks[0].offset;

    const auto info = metaInfo (name);
    chunks[1].offset = (juce::int64) out.getPosition();
    out.write (info.toRawUTF8(), info.getNumBytesAsUTF8());
    chunks[1].size = (juce::int64) out.getPosition() - chunks[1].offset;

    const auto listOffset = (juce::int64) out.getPosition();
    out.write ("List", 4);
    out.writeInt ((int) std::size (chunks));
    for (const auto& chunk : chunks)
    {
        out.write (chunk.id, 4);
        out.writeInt64 (chunk.offset);
        out.writeInt64 (chunk.size);
    }

    // Going back overwrites the 8 bytes of the gap and leaves the stream's length as it was.
    out.setPosition (listOffsetAt);
    out.writeInt64 (listOffset);
    return out.getMemoryBlock();
}
} // namespace VstPresetFile
