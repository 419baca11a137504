// Feeds arbitrary bytes to the state reader, and to the command line's preset reader, which
// checks each value before it hands the state on; whatever either accepts must leave every
// parameter a finite number and the audio free of NaN and infinity, and a refusal is one
// CommandError.
#include "Processor/VelmoraProcessor.h"
#include "cli/CommandError.h"
#include "render/PresetFile.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace
{
juce::ScopedJuceInitialiser_GUI* framework = nullptr;
VelmoraProcessor* processor = nullptr;
juce::AudioBuffer<float>* buffer = nullptr;
juce::File* presetFile = nullptr;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    framework = new juce::ScopedJuceInitialiser_GUI(); // these live for the whole run
    processor = new VelmoraProcessor();
    processor->prepareToPlay (48000.0, 64);
    buffer = new juce::AudioBuffer<float> (2, 64);
    presetFile = new juce::File (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                     .getChildFile ("dravix-state-fuzz-" + juce::String (getpid()) + ".preset"));
    std::atexit ([] { presetFile->deleteFile(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    processor->setStateInformation (data, (int) size);
    presetFile->replaceWithData (data, size);
    try
    {
        PresetFile::load (*processor, *presetFile);
    }
    catch (const CommandError&)
    {
    }

    for (auto* p : processor->getParameters())
        if (! std::isfinite (p->getValue()))
            std::abort();

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            buffer->setSample (c, i, (float) std::sin (0.3 * (i + c)));
    juce::MidiBuffer midi;
    processor->processBlock (*buffer, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            if (! std::isfinite (buffer->getSample (c, i)))
                std::abort();
    return 0;
}
