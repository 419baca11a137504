#include "Processor/VelmoraProcessor.h"

namespace
{
std::atomic<float>* rawParam (juce::AudioProcessorValueTreeState& apvts, const char* id)
{
    auto* p = apvts.getRawParameterValue (id);
    jassert (p != nullptr);
    return p;
}
} // namespace

VelmoraProcessor::VelmoraProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "KELVelmora", layout())
{
    params.gain = rawParam (apvts, "gain");
    params.hpf = rawParam (apvts, "hpf");
    params.clar = rawParam (apvts, "clar");
    params.clarf = rawParam (apvts, "clarf");
    params.out = rawParam (apvts, "out");
    params.bypass = rawParam (apvts, "bypass");
    params.nrbyp = rawParam (apvts, "nrbyp");
    params.clarbyp = rawParam (apvts, "clarbyp");
}

VelmoraProcessor::~VelmoraProcessor()
{
    cancelPendingUpdate();
}

const juce::String VelmoraProcessor::getName() const
{
    return "KEL Dravix";
}

juce::AudioProcessorEditor* VelmoraProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

bool VelmoraProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

void VelmoraProcessor::handleAsyncUpdate()
{
    setLatencySamples (latencySamples.load());
}
