#pragma once

#include "analysis/LoudnessMeter.h"
#include "audiofile/ChannelChoice.h"
#include "audiofile/SoundFormat.h"
#include "render/Renderer.h"

#include <atomic>
#include <functional>
#include <optional>

class VelmoraProcessor;

// What every file of a render shares.
struct RenderSettings
{
    juce::File preset;
    juce::StringArray sets;
    int block = 512;
    int depth = 0;                         // 0: the input's own where the format holds it
    double quality = -1.0;                 // below 0: the format's default
    const SoundFormat* format = nullptr;   // nullptr: the output's extension says
    ChannelChoice channels;                // which of the input's channels the chain gets
    std::optional<double> rate;            // the output's rate; default: the input's, where the format takes it
    std::optional<double> loudness;        // the integrated loudness to bring each output to, LUFS
    double truePeakCeiling = -1.0;         // dBTP
    bool limit = true;                     // a true-peak limiter where the gain alone would pass the ceiling
    juce::File scratchFolder;              // where the loudness stage's scratch goes; default: TMPDIR
    bool measure = false;                  // figures before and after without a target
    bool trace = false;                    // levels and reductions over time, for a plot
    bool makeFolder = false;               // the output's folder is made once the file is known to render
};

// One file's render and what became of it.
struct RenderResult
{
    juce::File input, output;
    const SoundFormat* format = nullptr; // the output's, once known
    juce::var parameters;                // every parameter's value as the render began, by ID
    bool skipped = false;
    juce::String error;
    int errorCode = 0;
    Renderer::Stats stats;
    std::optional<LoudnessMeter::Result> before, after;
    double gainDb = 0.0;
    bool limited = false;
    float limiterDeepestDb = 0.0f;
    double limiterShare = 0.0; // of the time, 0 to 1
    juce::String note; // why a loudness target was not met
    double inputRate = 0.0, outputRate = 0.0;
    juce::String channelChoice;  // which channels were taken, when not all as they were
    juce::String damage;         // what of the input did not decode, when something did not
    juce::int64 clippedSamples = 0;
    float clippedPeakDb = 0.0f;  // how far over full scale the highest of them went
    // Across the file, for a plot: levels in dBFS, reductions in dB. The output's level is the
    // one written, after any loudness gain; what the chain took out is measured before it.
    std::vector<float> inputLevels, outputLevels, takenOutDb, gateDb, compressorDb, limiterDb;

    bool failed() const { return error.isNotEmpty(); }
    bool warned() const { return damage.isNotEmpty() || clippedSamples > 0; }
    // "rendered 12.00 s in 0.30 s (40x real time), ..." and, when measured, loudness before and after.
    juce::String summary() const;
};

namespace RenderJob
{
// Renders input into output with a processor already set up; throws CommandError. With a loudness
// target the render goes to a scratch file first, which LoudnessStage brings to the target.
RenderResult run (VelmoraProcessor& processor, const juce::File& input, const juce::File& output,
                  const juce::Array<juce::File>& otherInputs, const RenderSettings& settings,
                  const std::function<void (double)>& progress, const std::atomic<bool>* stop);
} // namespace RenderJob
