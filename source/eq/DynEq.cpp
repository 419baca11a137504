#include "eq/DynEq.h"
#include "eq/FreeEq.h"
#include "Parameters.h"

namespace kel
{
void DynEq::addParams (ParameterLayout& layout, const juce::String& idPrefix, const juce::String& namePrefix)
{
    addChoiceParam (layout, idPrefix + "byp", namePrefix + " Bypass", { "Active", "Bypass" }, 0);

    for (int b = 0; b < numBands; ++b)
    {
        const auto id = [&] (const char* suffix) { return FreeEq::pid (b, suffix, idPrefix); };
        const auto name = [&] (const char* setting) { return namePrefix + " " + juce::String (b + 1) + " " + setting; };

        addChoiceParam (layout, id ("on"), name ("On"), { "Off", "On" }, 0);
        addFloatParam (layout, id ("f"), name ("Freq"), 20.0f, 20000.0f, 1.0f, 0.25f, 1000.0f, "Hz");
        addFloatParam (layout, id ("g"), name ("Gain"), -18.0f, 18.0f, 0.1f, 1.0f, 0.0f, "dB");
        addFloatParam (layout, id ("q"), name ("Q"), 0.3f, 30.0f, 0.01f, 0.4f, 1.0f, {});
        addChoiceParam (layout, id ("byp"), name ("Bypass"), { "Active", "Bypass" }, 0);
        addChoiceParam (layout, id ("t"), name ("Type"), { "Bell", "Low Shelf", "High Shelf", "High Pass", "Low Pass", "Air" }, 0);
    }

    for (int b = 0; b < numBands; ++b)
    {
        const auto id = [&] (const char* suffix) { return FreeEq::pid (b, suffix, idPrefix); };
        const auto name = [&] (const char* setting) { return namePrefix + " " + juce::String (b + 1) + " " + setting; };

        addChoiceParam (layout, id ("dyn"), name ("Dynamic"), { "Off", "On" }, 0);
        addFloatParam (layout, id ("rng"), name ("Range"), -18.0f, 18.0f, 0.1f, 1.0f, -6.0f, "dB");
        addFloatParam (layout, id ("thr"), name ("Threshold"), -70.0f, 0.0f, 0.1f, 1.0f, -30.0f, "dB");
        addChoiceParam (layout, id ("athr"), name ("Auto Threshold"), { "Manual", "Auto" }, 1);
        addFloatParam (layout, id ("att"), name ("Attack"), 0.1f, 200.0f, 0.1f, 0.35f, 10.0f, "ms");
        addFloatParam (layout, id ("rel"), name ("Release"), 10.0f, 2000.0f, 1.0f, 0.4f, 150.0f, "ms");
        addChoiceParam (layout, id ("arel"), name ("Auto Release"), { "Manual", "Auto" }, 1);
        addChoiceParam (layout, id ("aatt"), name ("Auto Attack"), { "Manual", "Auto" }, 1);
    }
}
} // namespace kel
