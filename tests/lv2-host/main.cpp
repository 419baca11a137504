// A small LV2 host on Debian's lilv, none of our code in it, for the tests: loads a bundle,
// applies a preset from the world as hosts do, and runs a stereo file through the plug-in.
//   dravix_lv2_host BUNDLE PLUGIN-URI IN.wav OUT.wav [--preset URI] [--also-load BUNDLE]...
//                   [--audio-and-control-only]
// The output lines up with the input: the latency the plug-in reports at the end is dropped from
// its start and fed with silence at its end. --audio-and-control-only leaves the event ports unconnected,
// as some hosts do. Exits non-zero with one line when anything fails.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Every run call uses exactly this many frames, and the options below announce it as both the
// minimum and the maximum block length. Changing the two apart would break that promise to the
// plug-in.
constexpr uint32_t blockSize = 512;
constexpr uint32_t eventBytes = 64 * 1024;
constexpr long extraBlocks = 16; // room for any latency the plug-in reports

// Hands out one URID per URI, equal to its index in names plus one, so the first URI gets 1 and 0
// stays free for "none", as LV2 reserves it. The map and unmap features share a single instance,
// which keeps both directions in agreement.
struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> names;

    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<UridMap*> (handle);
        const auto found = self.ids.find (uri);
        if (found != self.ids.end())
            return found->second;
        // The name goes in first, so that the new size is the ID: with two URIs known, a third
        // gets 3 and is found again at names[2].
        self.names.push_back (uri);
        return self.ids[uri] = (LV2_URID) self.names.size();
    }
    static const char* unmap (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        auto& self = *static_cast<UridMap*> (handle);
        return urid >= 1 && urid <= self.names.size() ? self.names[urid - 1].c_str() : nullptr;
    }
};

// Returns the exit status, so a caller can report and leave main in one statement.
int fail (const std::string& message)
{
    std::fprintf (stderr, "dravix_lv2_host: %s\n", message.c_str());
    return 1;
}

struct PortValues
{
    std::map<std::string, float> bySymbol;
};

void setPortValue (const char* symbol, void* userData, const void* value, uint32_t size, uint32_t)
{
    if (size == sizeof (float))
        static_cast<PortValues*> (userData)->bySymbol[symbol] = *static_cast<const float*> (value);
}
} // namespace

// Ports are connected right after instantiation, the preset is restored before activation, and
// only then does audio run. The processed signal is collected unshifted in output, because the
// latency to cut away is known only at the end.
int main (int argc, char** argv)
{
    if (argc < 5)
        return fail ("usage: BUNDLE PLUGIN-URI IN.wav OUT.wav [--preset URI] [--also-load BUNDLE]... [--audio-and-control-only]");
    std::string presetUri;
    std::vector<std::string> bundles { argv[1] };
    bool connectEvents = true;
    // The four positional arguments end at argv[4]. An option that needs a value but comes last
    // fails its i + 1 < argc test and ends up as an unknown option.
    for (int i = 5; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--preset") == 0 && i + 1 < argc)
            presetUri = argv[++i];
        else if (std::strcmp (argv[i], "--also-load") == 0 && i + 1 < argc)
            bundles.push_back (argv[++i]);
        else if (std::strcmp (argv[i], "--audio-and-control-only") == 0)
            connectEvents = false;
        else
            return fail (std::string ("unknown option ") + argv[i]);
    }

    // libsndfile wants the format field zero when it opens a file for reading, hence the braces.
    SF_INFO inInfo {};
    SNDFILE* in = sf_open (argv[3], SFM_READ, &inInfo);
    if (in == nullptr || inInfo.channels != 2)
        return fail (std::string ("cannot read a stereo file from ") + argv[3]);
    // Samples are interleaved: channel c of frame f sits at f * 2 + c. The output buffer has the
    // same layout.
    std::vector<float> input ((size_t) inInfo.frames * 2);
    sf_readf_float (in, input.data(), inInfo.frames);
    sf_close (in);

    LilvWorld* world = lilv_world_new();
    for (auto path : bundles)
    {
        // lilv takes a bundle's URI with its trailing slash, since the files inside it are
        // resolved against that URI.
        if (path.back() != '/')
            path += '/';
        LilvNode* bundle = lilv_new_file_uri (world, nullptr, path.c_str());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);
    }
    LilvNode* pluginUri = lilv_new_uri (world, argv[2]);
    // Only the bundles named on the command line were loaded into this world, so a copy of the
    // plug-in installed on the system cannot be picked up instead.
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), pluginUri);
    if (plugin == nullptr)
        return fail (std::string ("no plug-in ") + argv[2] + " in " + argv[1]);

    UridMap uridMap;
    LV2_URID_Map map { &uridMap, UridMap::map };
    LV2_URID_Unmap unmap { &uridMap, UridMap::unmap };
    const int32_t maxBlock = (int32_t) blockSize;
    // The entries point at maxBlock rather than holding its value, so it has to outlive the
    // instance. The zeroed entry ends the list.
    const LV2_Options_Option options[] {
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&uridMap, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
          UridMap::map (&uridMap, LV2_ATOM__Int), &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&uridMap, LV2_BUF_SIZE__minBlockLength), sizeof (int32_t),
          UridMap::map (&uridMap, LV2_ATOM__Int), &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapFeature { LV2_URID__map, &map };
    const LV2_Feature unmapFeature { LV2_URID__unmap, &unmap };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    LilvInstance* instance = lilv_plugin_instantiate (plugin, inInfo.samplerate, features);
    if (instance == nullptr)
        return fail ("the plug-in does not instantiate");

    LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
    LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
    LilvNode* latencyDesignation = lilv_new_uri (world, LV2_CORE__latency);

    const uint32_t ports = lilv_plugin_get_num_ports (plugin);
    // The plug-in keeps raw pointers into these buffers once its ports are connected. The outer
    // vectors therefore get their full size here, and no buffer may be resized after its
    // connection.
    std::vector<float> controls (ports, 0.0f);
    std::vector<std::vector<float>> audio (ports);
    std::vector<std::vector<uint64_t>> events (ports);
    std::vector<uint32_t> audioIns, audioOuts, eventIns, eventOuts;
    // The port count is no valid index, so it stands for "no latency port found".
    uint32_t latencyPort = ports;
    for (uint32_t p = 0; p < ports; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
        const bool isInput = lilv_port_is_a (plugin, port, inputClass);
        if (lilv_port_is_a (plugin, port, audioClass))
        {
            audio[p].assign (blockSize, 0.0f);
            lilv_instance_connect_port (instance, p, audio[p].data());
            (isInput ? audioIns : audioOuts).push_back (p);
        }
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            LilvNode* def = nullptr;
            lilv_port_get_range (plugin, port, &def, nullptr, nullptr);
            // A control port without a default starts at 0; output ports get storage here too.
            controls[p] = def != nullptr ? lilv_node_as_float (def) : 0.0f;
            lilv_node_free (def);
            lilv_instance_connect_port (instance, p, &controls[p]);
            if (! isInput && lilv_port_has_property (plugin, port, latencyDesignation))
                latencyPort = p;
        }
        else if (lilv_port_is_a (plugin, port, atomClass) && connectEvents)
        {
            // 64-bit words give the buffer the 8-byte alignment that atoms need: 65536 bytes make
            // 8192 words.
            events[p].assign (eventBytes / sizeof (uint64_t), 0);
            lilv_instance_connect_port (instance, p, events[p].data());
            (isInput ? eventIns : eventOuts).push_back (p);
        }
    }
    if (audioIns.size() != 2 || audioOuts.size() != 2)
        return fail ("the plug-in is not stereo");
    // No output was picked by its property, so the symbol decides. If that finds nothing either,
    // the latency counts as 0.
    if (latencyPort == ports)
        for (uint32_t p = 0; p < ports; ++p)
            if (std::strcmp (lilv_node_as_string (lilv_port_get_symbol (plugin, lilv_plugin_get_port_by_index (plugin, p))), "latency") == 0)
                latencyPort = p;

    if (! presetUri.empty())
    {
        LilvNode* preset = lilv_new_uri (world, presetUri.c_str());
        // A bundle's manifest usually only names a preset and points to the file with its
        // contents; this loads that file, so the state can be built from it.
        lilv_world_load_resource (world, preset);
        LilvState* state = lilv_state_new_from_world (world, &map, preset);
        if (state == nullptr)
            return fail ("no preset " + presetUri);
        PortValues values;
        lilv_state_restore (state, instance, setPortValue, &values, 0, features);
        lilv_state_free (state);
        lilv_node_free (preset);
    }

    lilv_instance_activate (instance);
    const LV2_URID sequenceType = UridMap::map (&uridMap, LV2_ATOM__Sequence);
    const LV2_URID chunkType = UridMap::map (&uridMap, LV2_ATOM__Chunk);
    const long frames = inInfo.frames;
    // Whole blocks only: 48000 frames give 93 + 16 = 109 blocks, or 55808 frames. The 7808 frames
    // past the input are fed with silence and push the delayed end of the signal out.
    const long total = (frames / (long) blockSize + extraBlocks) * (long) blockSize;
    std::vector<float> output ((size_t) total * 2, 0.0f);
    for (long done = 0; done < total; done += blockSize)
    {
        for (auto p : eventIns)
        {
            // An empty sequence: an atom's size leaves out its own header, so just the sequence
            // body counts, and no events follow.
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (events[p].data());
            seq->atom.size = sizeof (LV2_Atom_Sequence_Body);
            seq->atom.type = sequenceType;
            seq->body.unit = 0;
            seq->body.pad = 0;
        }
        for (auto p : eventOuts)
        {
            // On entry the size of an output atom tells the plug-in how much room it has, here
            // 65536 - 8 = 65528 bytes. The plug-in overwrites this header with what it wrote, so
            // it is set again before each cycle.
            auto* atom = reinterpret_cast<LV2_Atom*> (events[p].data());
            atom->size = eventBytes - sizeof (LV2_Atom);
            atom->type = chunkType;
        }
        for (uint32_t i = 0; i < blockSize; ++i)
            for (int c = 0; c < 2; ++c)
                audio[audioIns[(size_t) c]][i] = done + i < frames ? input[(size_t) (done + i) * 2 + (size_t) c] : 0.0f;
        lilv_instance_run (instance, blockSize);
        for (uint32_t i = 0; i < blockSize; ++i)
            for (int c = 0; c < 2; ++c)
                output[(size_t) (done + i) * 2 + (size_t) c] = audio[audioOuts[(size_t) c]][i];
    }
    // A plug-in may report a new latency some time after the change, from a thread of its own:
    // it is read once the plug-in has had time for that, in one more cycle past the output.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    // The audio of this cycle is discarded; it runs for the latency port alone. The input buffers
    // still hold the silence of the last block.
    lilv_instance_run (instance, blockSize);
    const long latency = latencyPort < ports ? (long) controls[latencyPort] : 0;
    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);

    // One extra block is kept back because the division above drops a partial block of up to 511
    // frames. The limit is thus 15 * 512 = 7680: with 48000 frames, 7680 + 48000 = 55680 still
    // fits in the 55808 rendered.
    if (latency < 0 || latency > (extraBlocks - 1) * (long) blockSize)
        return fail ("the plug-in reports a latency of " + std::to_string (latency));
    SF_INFO outInfo {};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = 2;
    // Float samples keep the render as it is, with no rounding to integers and no clipping above
    // full scale.
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open (argv[4], SFM_WRITE, &outInfo);
    if (out == nullptr)
        return fail (std::string ("cannot write ") + argv[4]);
    // Two floats per frame: a latency of 1024 skips 2048 values, so frame 1024 of the render
    // becomes frame 0 of the file, which is as long as the input.
    sf_writef_float (out, output.data() + latency * 2, frames);
    sf_close (out);
    std::printf ("latency %ld\n", latency);

    // Nodes belong to the world they were made in, so they are freed before it.
    for (auto* node : { pluginUri, audioClass, controlClass, inputClass, atomClass, latencyDesignation })
        lilv_node_free (node);
    lilv_world_free (world);
    return 0;
}
