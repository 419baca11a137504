/*
 * Renders the same voice signal through a fresh processor for each case and compares both
 * channels, sample by sample, with the stored WAV file. When the environment variable is set, the
 * render is written to that file instead and nothing is compared.
 */
#include "ProcessorHarness.h"
#include "VoiceSignal.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

// Whole-chain renders kept as files, so that a change meant to leave the sound alone (a faster
// routine, a restructured loop) proves that it did. Regenerate after an intended change with
//   DRAVIX_REGENERATE_GOLDEN=1 build/tests/dravix_tests --gtest_filter='GoldenRender.*'
namespace
{
// One render: its name is also the file's name, and parameters not listed in settings keep their
// defaults.
struct Case
{
    const char* name;
    std::vector<std::pair<const char*, float>> settings;
};

const Case cases[] = {
    { "default", {} },
    { "everything-on",
      { { "gain", 6 }, { "hpf", 80 }, { "gatebyp", 0 }, { "gate", -45 }, { "nrbyp", 0 }, { "nr", 14 }, { "body", 6 },
        { "clar", 4 }, { "thr", -26 }, { "enh", 60 }, { "enhs", 2 }, { "harshbyp", 0 }, { "harsh", 30 }, { "out", -2 },
        { "fq1on", 1 }, { "fq1t", 3 }, { "fq1f", 70 }, { "fq1q", 2 }, { "fq2on", 1 }, { "fq2f", 300 }, { "fq2g", -3 },
        { "fq2dyn", 1 }, { "fq3on", 1 }, { "fq3t", 2 }, { "fq3f", 7000 }, { "fq3g", 2 }, { "fq3dyn", 1 }, { "fq3rng", -4 },
        { "fq4on", 1 }, { "fq4t", 5 }, { "fq4f", 12000 }, { "fq4g", 3 } } },
};

juce::File goldenFile (const char* name)
{
    return juce::File (DRAVIX_GOLDEN).getChildFile (juce::String (name) + ".wav");
}
} // namespace

TEST (GoldenRender, ChainOutputIsUnchanged)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorHarness h;
        for (auto& [id, v] : c.settings)
            h.set (id, v);
        h.prepare (48000.0);
        const auto out = h.run (voiceSignal (48000.0, 36000), 480);

        const auto file = goldenFile (c.name);
        // Any value that is not empty switches to writing, even "0".
        if (juce::SystemStats::getEnvironmentVariable ("DRAVIX_REGENERATE_GOLDEN", {}).isNotEmpty())
        {
            // A JUCE output stream appends to an existing file, so the old render has to go first.
            file.deleteFile();
            juce::WavAudioFormat wav;
            // 32 bits means float samples in JUCE's WAV writer, so storing adds no rounding. The
            // writer owns the stream and completes the file when it is destroyed at the continue.
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), 48000.0, 2, 32, {}, 0));
            const float* channels[] = { out[0].data(), out[1].data() };
            writer->writeFromFloatArrays (channels, 2, (int) out[0].size());
            continue;
        }

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr) << "missing " << file.getFullPathName();
        juce::AudioBuffer<float> golden (2, (int) reader->lengthInSamples);
        reader->read (&golden, 0, golden.getNumSamples(), 0, true, true);
        // Must stop the test here: the loop below indexes the render by the stored file's length.
        ASSERT_EQ ((size_t) golden.getNumSamples(), out[0].size());

        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < golden.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (golden.getSample (ch, i) - out[(size_t) ch][(size_t) i]));
        // 1e-5 of full scale is -100 dB, which leaves room for rounding differences but not for an
        // audible change.
        EXPECT_LT (worst, 1.0e-5f);
    }
}
