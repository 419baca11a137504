/*
 * Declares the automatable parameters with their ranges, defaults and choice lists. The IDs tie
 * the program together: the audio path, the editor and saved sessions find parameters by them, so
 * a changed ID loses stored values and automation.
 */
#include "Processor/VelmoraProcessor.h"
#include "Parameters.h"
#include "eq/DynEq.h"

juce::AudioProcessorValueTreeState::ParameterLayout VelmoraProcessor::layout()
{
    using namespace kel;
    ParameterLayout l;
    // The active entry stays first in these lists, because the audio path takes index 0 as on. A
    // default of 1 therefore starts a stage switched off.
    const juce::StringArray activeBypass { "Active", "Bypass" };
    const juce::StringArray onOff { "On", "Off" };

    addChoiceParam (l, "bypass", "Bypass", activeBypass, 0);
    addFloatParam (l, "gain", "Input", 0.0f, 36.0f, 0.1f, 1.0f, 0.0f, "dB");
    addFloatParam (l, "hpf", "High Pass", 20.0f, 200.0f, 1.0f, 1.0f, 20.0f, "Hz");
    addFloatParam (l, "body", "Body", 0.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB");
    addChoiceParam (l, "bodybyp", "Body (bypass)", activeBypass, 0);
    addFloatParam (l, "harsh", "Tame", 0.0f, 42.0f, 0.1f, 1.0f, 0.0f, {});
    addChoiceParam (l, "harshhi", "Tame High", { "Normal", "High" }, 0);
    addChoiceParam (l, "harshbyp", "Tame (off)", { "Active", "Off" }, 1);
    addChoiceParam (l, "bodyv", "Body Voice", { "Male", "Female" }, 0);
    addFloatParam (l, "nr", "Noise", 0.0f, 24.0f, 0.1f, 1.0f, 0.0f, "dB");
    addFloatParam (l, "clar", "Clarity", 0.0f, 9.0f, 0.1f, 1.0f, 0.0f, "dB");
    // The skew of 0.5 gives the lower frequencies more travel: the middle of the knob is 2000 +
    // 8000 * 0.25 = 4000 Hz.
    addFloatParam (l, "clarf", "Clarity Freq", 2000.0f, 10000.0f, 10.0f, 0.5f, 5800.0f, "Hz");
    addFloatParam (l, "thr", "Comp", -50.0f, 0.0f, 0.1f, 1.0f, 0.0f, "dB");
    addFloatParam (l, "enh", "Zestor", 0.0f, 100.0f, 0.1f, 1.0f, 0.0f, "%");
    addChoiceParam (l, "thrbyp", "Comp (bypass)", activeBypass, 0);
    addChoiceParam (l, "amx", "Automix Sync", onOff, 1);
    addChoiceParam (l, "enhbyp", "Zestor (bypass)", activeBypass, 0);
    addChoiceParam (l, "clarbyp", "Clarity (bypass)", activeBypass, 0);
    addFloatParam (l, "gate", "Gate", -80.0f, -30.0f, 0.1f, 1.0f, -55.0f, "dB");
    addChoiceParam (l, "gatebyp", "Gate (off)", onOff, 1);
    addChoiceParam (l, "nrbyp", "Noise (off)", onOff, 1);
    addChoiceParam (l, "enhs", "Preserve S", { "On", "Off", "High" }, 0);
    addChoiceParam (l, "enhad", "Adaptive", onOff, 0);
    addChoiceParam (l, "link", "Link", { "Linked", "Free" }, 1);
    addFloatParam (l, "out", "Output", -12.0f, 24.0f, 0.1f, 1.0f, 0.0f, "dB");

    // The prefix must equal the one given to dynEq.attach in prepareChain.
    DynEq::addParams (l, "fq", "EQ");
    return l;
}
