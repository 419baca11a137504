// The LV2 entry points a host sees: thin descriptors over the framework's (built under the names
// below), so that a host which leaves the event ports unconnected, as PipeWire's filter-chain
// does, gets processing at the current settings instead of a write through a null pointer.

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" const LV2_Descriptor* juce_lv2_descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* juce_lv2ui_descriptor (uint32_t index);

namespace
{
// The framework numbers the two audio inputs and two audio outputs first, then the event input
// and output.
constexpr uint32_t eventInputPort = 4;
constexpr uint32_t eventOutputPort = 5;
// Room for every parameter's change at once, which the framework reports after a state restore.
constexpr size_t spareOutputBytes = 64 * 1024;

const LV2_Descriptor& framework()
{
    return *juce_lv2_descriptor (0);
}

struct Instance
{
    LV2_Handle inner = nullptr;
    LV2_URID sequenceType = 0;
    LV2_URID chunkType = 0;
    bool inputConnected = false;
    bool outputConnected = false;
    LV2_Atom_Sequence emptyInput {};
    std::vector<uint64_t> spareOutput = std::vector<uint64_t> (spareOutputBytes / sizeof (uint64_t)); // 64-bit aligned, as atoms are

    LV2_Atom_Sequence* spare() { return reinterpret_cast<LV2_Atom_Sequence*> (spareOutput.data()); }
};

Instance& of (LV2_Handle handle)
{
    return *static_cast<Instance*> (handle);
}

const LV2_URID_Map* findMap (const LV2_Feature* const* features)
{
    for (auto f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, LV2_URID__map) == 0)
            return static_cast<const LV2_URID_Map*> ((*f)->data);
    return nullptr;
}

LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features)
{
    const auto* map = findMap (features);
    if (map == nullptr)
        return nullptr;

    auto* instance = new Instance();
    instance->inner = framework().instantiate (&framework(), rate, bundle, features);
    if (instance->inner == nullptr)
    {
        delete instance;
        return nullptr;
    }

    instance->sequenceType = map->map (map->handle, LV2_ATOM__Sequence);
    instance->chunkType = map->map (map->handle, LV2_ATOM__Chunk);
    instance->emptyInput.atom.size = sizeof (LV2_Atom_Sequence_Body);
    instance->emptyInput.atom.type = instance->sequenceType;
    framework().connect_port (instance->inner, eventInputPort, &instance->emptyInput);
    framework().connect_port (instance->inner, eventOutputPort, instance->spare());
    return instance;
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    auto& instance = of (handle);
    if (port == eventInputPort)
    {
        instance.inputConnected = data != nullptr;
        data = instance.inputConnected ? data : &instance.emptyInput;
    }
    else if (port == eventOutputPort)
    {
        instance.outputConnected = data != nullptr;
        data = instance.outputConnected ? data : instance.spare();
    }
    framework().connect_port (instance.inner, port, data);
}

void activate (LV2_Handle handle)
{
    framework().activate (of (handle).inner);
}

void run (LV2_Handle handle, uint32_t frames)
{
    auto& instance = of (handle);
    // A host sets the size of an output sequence to its room before every cycle; this one does
    // it for the spare sequence, whose events nobody reads.
    if (! instance.outputConnected)
    {
        instance.spare()->atom.size = (uint32_t) (spareOutputBytes - sizeof (LV2_Atom));
        instance.spare()->atom.type = instance.chunkType;
    }
    framework().run (instance.inner, frames);
}

void deactivate (LV2_Handle handle)
{
    framework().deactivate (of (handle).inner);
}

void cleanup (LV2_Handle handle)
{
    framework().cleanup (of (handle).inner);
    delete &of (handle);
}

const LV2_State_Interface& frameworkState()
{
    return *static_cast<const LV2_State_Interface*> (framework().extension_data (LV2_STATE__interface));
}

LV2_State_Status saveState (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t flags,
                            const LV2_Feature* const* features)
{
    return frameworkState().save (of (handle).inner, store, state, flags, features);
}

LV2_State_Status restoreState (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                               uint32_t flags, const LV2_Feature* const* features)
{
    return frameworkState().restore (of (handle).inner, retrieve, state, flags, features);
}

// The state interface takes an instance, so it is ours; the framework's other extension (its
// build-time description writer) takes none and passes through.
const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { saveState, restoreState };
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &state;
    return framework().extension_data (uri);
}

const LV2UI_Descriptor& frameworkUi()
{
    return *juce_lv2ui_descriptor (0);
}

// The editor reaches its processor through the instance a host hands over, which is ours: it
// gets the framework's inside it.
LV2UI_Handle instantiateUi (const LV2UI_Descriptor*, const char* pluginUri, const char* bundle, LV2UI_Write_Function write,
                            LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    std::vector<LV2_Feature> copies;
    for (auto f = features; f != nullptr && *f != nullptr; ++f)
    {
        copies.push_back (**f);
        if (std::strcmp ((*f)->URI, LV2_INSTANCE_ACCESS_URI) == 0 && (*f)->data != nullptr)
            copies.back().data = of ((*f)->data).inner;
    }

    std::vector<const LV2_Feature*> list;
    for (const auto& f : copies)
        list.push_back (&f);
    list.push_back (nullptr);

    return frameworkUi().instantiate (&frameworkUi(), pluginUri, bundle, write, controller, widget, list.data());
}
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;

    static const LV2_Descriptor descriptor { framework().URI, instantiate, connectPort, activate, run, deactivate, cleanup,
                                             extensionData };
    return &descriptor;
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;

    static const LV2UI_Descriptor descriptor { frameworkUi().URI, instantiateUi, frameworkUi().cleanup, frameworkUi().port_event,
                                               frameworkUi().extension_data };
    return &descriptor;
}
