// A VST3 host on the framework's hosting alone, built for Linux and for Windows alike, so that the
// same plug-in built for each can be run, set and saved the same way and their renders compared.
//   dravix_vst3_host render PLUGIN OUT.wav (--input IN.wav | --voice-signal) [--state FILE]
//                    [--set ID=VALUE]... [--save-state FILE]
//   dravix_vst3_host compare EXPECTED.wav ACTUAL.wav TOLERANCE [--from SECONDS]
// PLUGIN is the .vst3 bundle or, on Windows, the library inside it. The plug-in runs at the
// input's rate (48 kHz for the voice signal), a mono input on both its channels. Values are in the
// parameter's own units; a choice's value is its index. The exit code is 0 on success (and a
// match), 1 for a mismatch and 2 for anything that went wrong.
#include "VoiceSignal.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <iostream>
#include <tuple>

namespace
{
constexpr double voiceRate = 48000.0;
constexpr int block = 480;

struct Failure
{
    juce::String what;
};

juce::AudioBuffer<float> readWav (const juce::File& file, double* rate = nullptr)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        throw Failure { "cannot read " + file.getFullPathName() };
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    if (rate != nullptr)
        *rate = reader->sampleRate;
    return audio;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), rate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        throw Failure { "cannot write " + file.getFullPathName() };
}

// The framework's VST3 wrapper numbers a parameter by the hash of its ID, kept positive for the
// hosts that read it as signed.
juce::AudioProcessorParameter& parameterWithId (juce::AudioPluginInstance& plugin, const juce::String& id)
{
    const auto number = juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu);
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p); hosted != nullptr && hosted->getParameterID() == number)
            return *p;
    throw Failure { "the plug-in has no parameter " + id };
}

// Through the host interface, as automation would: a choice by its index among the steps, any
// other value as the text the plug-in reads.
void setParameter (juce::AudioPluginInstance& plugin, const juce::String& setting)
{
    const auto id = setting.upToFirstOccurrenceOf ("=", false, false);
    const auto value = setting.fromFirstOccurrenceOf ("=", false, false);
    auto& p = parameterWithId (plugin, id);
    const float normalised = p.isDiscrete() ? value.getFloatValue() / (float) (p.getNumSteps() - 1) : p.getValueForText (value);
    p.beginChangeGesture();
    p.setValueNotifyingHost (normalised);
    p.endChangeGesture();
}

std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& path)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, path);
    if (types.isEmpty())
        throw Failure { "no VST3 plug-in in " + path };
    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], voiceRate, block, error);
    if (plugin == nullptr)
        throw Failure { "cannot load " + path + ": " + error };
    return plugin;
}

int render (const juce::StringArray& args)
{
    if (args.size() < 3)
        throw Failure { "render needs a plug-in and an output" };
    auto plugin = load (args[1]);
    const juce::File output (args[2]);

    juce::AudioBuffer<float> audio;
    double rate = voiceRate;
    juce::File saveTo;
    for (int i = 3; i < args.size(); ++i)
    {
        const auto& option = args[i];
        const auto next = [&] {
            if (++i >= args.size())
                throw Failure { option + " needs a value" };
            return args[i];
        };
        if (option == "--input")
        {
            audio = readWav (juce::File (next()), &rate);
            if (audio.getNumChannels() == 1)
            {
                audio.setSize (2, audio.getNumSamples(), true);
                audio.copyFrom (1, 0, audio, 0, 0, audio.getNumSamples());
            }
        }
        else if (option == "--voice-signal")
        {
            const auto signal = voiceSignal (voiceRate, 36000);
            audio.setSize (2, (int) signal[0].size());
            for (int ch = 0; ch < 2; ++ch)
                audio.copyFrom (ch, 0, signal[(size_t) ch].data(), audio.getNumSamples());
        }
        else if (option == "--state")
        {
            juce::MemoryBlock state;
            if (! juce::File (next()).loadFileAsData (state))
                throw Failure { "cannot read " + args[i] };
            plugin->setStateInformation (state.getData(), (int) state.getSize());
        }
        else if (option == "--set")
            setParameter (*plugin, next());
        else if (option == "--save-state")
            saveTo = juce::File (next());
        else
            throw Failure { "unknown option " + option };
    }
    if (audio.getNumChannels() != 2)
        throw Failure { "render needs a stereo --input or --voice-signal" };

    // The framework's host hands the values set to the plug-in's controller from the message loop:
    // a turn of it lets them reach the chain before it is prepared, as a restored state does.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    plugin->setPlayConfigDetails (2, 2, rate, block);
    plugin->prepareToPlay (rate, block);
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += block)
    {
        juce::AudioBuffer<float> part (audio.getArrayOfWritePointers(), 2, start, std::min (block, audio.getNumSamples() - start));
        plugin->processBlock (part, midi);
    }
    plugin->releaseResources();
    writeWav (output, audio, rate);

    if (saveTo != juce::File())
    {
        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        if (state.isEmpty() || ! saveTo.replaceWithData (state.getData(), state.getSize()))
            throw Failure { "cannot save the state to " + saveTo.getFullPathName() };
    }
    return 0;
}

int compare (const juce::StringArray& args)
{
    if (args.size() < 4)
        throw Failure { "compare needs two files and a tolerance" };
    double rate = 0.0;
    const auto expected = readWav (juce::File (args[1]), &rate);
    const auto actual = readWav (juce::File (args[2]));
    const auto tolerance = args[3].getFloatValue();
    const auto from = args[4] == "--from" ? (int) (args[5].getDoubleValue() * rate) : 0;
    if (expected.getNumChannels() != actual.getNumChannels() || expected.getNumSamples() != actual.getNumSamples())
        throw Failure { "the files differ in shape" };

    float worst = 0.0f;
    int worstChannel = 0, worstSample = 0;
    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
        for (int i = from; i < expected.getNumSamples(); ++i)
            if (const auto d = std::abs (expected.getSample (ch, i) - actual.getSample (ch, i)); std::isnan (d) || d > worst)
                std::tie (worst, worstChannel, worstSample) = std::tuple (std::isnan (d) ? INFINITY : d, ch, i);
    std::cout << "worst difference " << worst << " (channel " << worstChannel << ", frame " << worstSample << ")" << std::endl;
    return worst <= tolerance ? 0 : 1;
}
} // namespace

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI framework;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    try
    {
        if (args[0] == "render")
            return render (args);
        if (args[0] == "compare")
            return compare (args);
        throw Failure { "say render or compare" };
    }
    catch (const Failure& failure)
    {
        std::cerr << "dravix_vst3_host: " << failure.what << std::endl;
        return 2;
    }
}
