// Feeds arbitrary bytes to the state reader; whatever it accepts must leave every parameter a
// finite number and the audio free of NaN and infinity.
#include "Processor/VelmoraProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
juce::ScopedJuceInitialiser_GUI* framework = nullptr;
VelmoraProcessor* processor = nullptr;
juce::AudioBuffer<float>* buffer = nullptr;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    framework = new juce::ScopedJuceInitialiser_GUI(); // these live for the whole run
    processor = new VelmoraProcessor();
    processor->prepareToPlay (48000.0, 64);
    buffer = new juce::AudioBuffer<float> (2, 64);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    processor->setStateInformation (data, (int) size);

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
