/*
 * Writes the Turtle text by which LV2 hosts discover presets and load their state. describe()
 * gives the full descriptions and manifestEntries() the short pointers to them; both public
 * writers build their files from these two, one by editing the manifest of an existing plug-in
 * bundle, the other by building a bundle of presets alone. A preset's address must be the same in
 * the manifest and in the description, or the host cannot join the two.
 */
#include "presets/Lv2Presets.h"
#include "audiofile/AtomicFile.h"
#include "cli/CommandError.h"

#include <algorithm>

namespace Lv2Presets
{
namespace
{
const char* const prefixes = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                             "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                             "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                             "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n";

// Where the framework's wrapper keeps the whole state, in its own base-64 form.
const juce::String stateProperty = juce::String (JucePlugin_LV2URI) + ":StateString";

juce::String literal (const juce::String& text)
{
    // Backslashes are doubled first; done later, this would also double the ones put in front of
    // quotes and line ends.
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"").replace ("\n", "\\n").replace ("\r", "\\r") + "\"";
}

juce::String fileUri (const juce::String& name)
{
    // The name goes between angle brackets as an address, where a space may not stand: "My
    // Preset.ttl" becomes "My%20Preset.ttl".
    return juce::URL::addEscapeChars (name, false);
}

void replaceFile (const juce::File& file, const juce::String& text)
{
    AtomicFile::replace (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::String read (const juce::File& file)
{
    const auto text = file.loadFileAsString();
    // A missing, an unreadable and an empty file all give empty text and are refused alike.
    if (text.isEmpty())
        throw CommandError (CommandError::rendering, "cannot read " + quoted (file));
    return text;
}
} // namespace

juce::String describe (const std::vector<Preset>& presets)
{
    juce::String text (prefixes);
    for (const auto& p : presets)
        text << "<" << p.uri << ">\n"
             << "\ta pset:Preset ;\n"
             << "\tlv2:appliesTo <" JucePlugin_LV2URI "> ;\n"
             << "\trdfs:label " << literal (p.label) << " ;\n"
             << "\tstate:state [\n"
             << "\t\t<" << stateProperty << "> " << literal (p.state.toBase64Encoding()) << "\n"
             << "\t] .\n\n";
    return text;
}

juce::String manifestEntries (const std::vector<Preset>& presets, const juce::String& seeAlso)
{
    juce::String text;
    for (const auto& p : presets)
        text << "<" << p.uri << ">\n"
             << "\ta pset:Preset ;\n"
             << "\tlv2:appliesTo <" JucePlugin_LV2URI "> ;\n"
             << "\trdfs:seeAlso <" << seeAlso << "> .\n\n";
    return text;
}

void addToPluginBundle (const juce::File& bundle, const std::vector<Preset>& presets)
{
    const auto manifest = bundle.getChildFile ("manifest.ttl");
    const auto framework = read (manifest);
    // The entries added below use the pset: prefix without declaring it, so the manifest has to
    // declare it already.
    if (! framework.contains ("<" JucePlugin_LV2URI ">") || ! framework.contains ("@prefix pset:"))
        throw CommandError (CommandError::rendering, quoted (manifest) + " does not describe the plug-in");

    // The framework writes one statement per paragraph; its program presets are dropped whole.
    juce::String rewritten;
    // Cuts one paragraph off the front at a time, its blank line included, so the paragraphs kept
    // are copied unchanged. Entries from an earlier call are dropped too, as they have the same
    // form, and so do not pile up.
    for (auto rest = framework; rest.isNotEmpty();)
    {
        const auto end = rest.indexOf ("\n\n");
        const auto paragraph = end < 0 ? rest : rest.substring (0, end + 2);
        rest = end < 0 ? juce::String() : rest.substring (end + 2);
        if (! paragraph.contains ("a pset:Preset"))
            rewritten << paragraph;
    }
    rewritten = rewritten.trimEnd() + "\n\n" + manifestEntries (presets, "presets.ttl");

    // The descriptions go first: if writing them fails, the manifest is still the old one and does
    // not point at a file that is not there.
    replaceFile (bundle.getChildFile ("presets.ttl"), describe (presets));
    replaceFile (manifest, rewritten);
}

void writeBundle (const juce::File& bundle, const std::vector<Preset>& presets)
{
    if (! bundle.isDirectory() && ! bundle.createDirectory())
        throw CommandError (CommandError::rendering, "cannot make the folder " + quoted (bundle));

    for (const auto& p : presets)
    {
        Preset own = p;
        own.uri = {}; // the file's own address
        replaceFile (bundle.getChildFile (p.label + ".ttl"), describe ({ own }));
    }

    std::vector<Preset> listed;
    // Read back from the folder after the new files are in place, which is how presets of earlier
    // exports get into the manifest. The label serves just for sorting here, and the state stays
    // empty because manifestEntries() does not use it.
    for (const auto& file : bundle.findChildFiles (juce::File::findFiles, false, "*.ttl"))
        if (file.getFileName() != "manifest.ttl")
            listed.push_back ({ fileUri (file.getFileName()), file.getFileNameWithoutExtension(), {} });
    std::sort (listed.begin(), listed.end(), [] (const auto& a, const auto& b) { return a.label < b.label; });

    juce::String manifest (prefixes);
    for (const auto& p : listed)
        manifest << manifestEntries ({ p }, p.uri);
    replaceFile (bundle.getChildFile ("manifest.ttl"), manifest);
}
} // namespace Lv2Presets
