/*
 * Checks by exact sample comparison that neither the slice length nor the grouping of channels
 * into one call alters a module's output. Seeded signals go through `sliced`, which feeds a step
 * function one stretch at a time and lets it overwrite a copy. The enhancer, tamer and body tests
 * compare one call for a pair with two lone instances, while the denoiser, gate and compressor
 * tests compare slice lengths. One instance serves all slices of a run, so each run being compared
 * starts with newly prepared modules.
 */
#include "dsp/BodyStage.h"
#include "dsp/Compressor.h"
#include "dsp/Denoiser.h"
#include "dsp/Enhancer.h"
#include "dsp/Gate.h"
#include "dsp/Tamer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

// The modules run their two channels side by side and their samples a slice at a time; neither
// may change a single result against one channel, or one sample, at a time.
namespace
{
constexpr double fs = 48000.0;

// Three seconds of a voiced buzz that comes and goes over hiss, with a piercing 3 kHz whistle for
// the tamer to cut; `seed` makes the channels differ.
std::vector<float> voice (unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> hiss (-0.01f, 0.01f);
    // Seeds 1 to 4 give 170 to 230 Hz, so the highest harmonic is 30 * 230 = 6900 Hz, well below
    // half the sample rate.
    const double pitch = 150.0 + 20.0 * seed;
    std::vector<float> x (3 * (size_t) fs);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / fs;
        double buzz = 0.0;
        for (int h = 1; h <= 30; ++h)
            buzz += std::sin (2.0 * M_PI * pitch * h * t) / h;
        // Clipping a 3 Hz sine at zero gives a sixth of a second of sound, then a sixth with only
        // hiss, so level-driven modules have to react again and again.
        const double syllables = std::max (0.0, std::sin (2.0 * M_PI * 3.0 * t));
        const double whistle = 0.3 * std::sin (2.0 * M_PI * 3000.0 * t);
        x[i] = (float) ((0.2 * buzz + whistle) * syllables) + hiss (random);
    }
    return x;
}

// Runs `step` over the signals in slices of `block` samples; returns the outputs.
using Step = std::function<void (float* const* io, int n)>;
// `io` is taken by value, so the caller's input stays intact for the next run. The length comes
// from the first channel; a second one must be at least as long.
std::vector<std::vector<float>> sliced (std::vector<std::vector<float>> io, int block, const Step& step)
{
    for (size_t start = 0; start < io[0].size(); start += (size_t) block)
    {
        // The last slice may be short: 144000 samples in slices of 37 end with one of 33.
        const int n = (int) std::min ((size_t) block, io[0].size() - start);
        // With one channel the second pointer is null, so a step for a lone channel must use io[0]
        // only.
        float* channels[2] = { io[0].data() + start, io.size() > 1 ? io[1].data() + start : nullptr };
        step (channels, n);
    }
    return io;
}

// `Module` is named by the caller and the three callables are deduced. `setup` must bring every
// instance to the same state, or the comparison means nothing.
template <typename Module, typename Setup, typename Together, typename Apart>
void expectChannelsTogetherAsApart (Setup&& setup, Together&& together, Apart&& apart)
{
    const std::vector<std::vector<float>> input { voice (1), voice (2) };

    std::array<Module, 2> paired;
    for (auto& m : paired)
        setup (m);
    Module* pair[2] = { &paired[0], &paired[1] };
    const auto both = sliced (input, Module::maxBlock, [&] (float* const* io, int n) { together (pair, io, n); });

    for (size_t c = 0; c < 2; ++c)
    {
        Module alone;
        setup (alone);
        const auto one = sliced ({ input[c] }, Module::maxBlock, [&] (float* const* io, int n) { apart (alone, io[0], n); });
        // Vector equality allows no rounding tolerance. A mismatch leaves this helper, but the
        // calling test carries on.
        ASSERT_EQ (both[c], one[0]) << "channel " << c;
    }
    EXPECT_NE (both[0], input[0]); // the settings do work
}
} // namespace

TEST (Blocking, EnhancerChannelsTogetherGiveWhatEachGivesAlone)
{
    // Each slice reads this from its start, so it must be as long as the longest slice, which is
    // maxBlock.
    const std::vector<float> wet (kel::Enhancer::maxBlock, 0.6f);
    expectChannelsTogetherAsApart<kel::Enhancer> (
        [] (kel::Enhancer& e) { e.adaptive = true; e.prepare (fs); },
        [&] (kel::Enhancer** pair, float* const* io, int n) { kel::Enhancer::processChannels (pair, io, wet.data(), io, 2, n, 0.4f); },
        [&] (kel::Enhancer& e, float* x, int n) { // out of place, where the pair works in place
            std::vector<float> out ((size_t) n);
            e.process (x, wet.data(), out.data(), n, 0.4f);
            std::copy (out.begin(), out.end(), x);
        });
}

TEST (Blocking, TamerChannelsTogetherGiveWhatEachGivesAlone)
{
    // Both steps keep the largest value returned over all slices; the lone runs of the two
    // channels share loudestApart, which makes it comparable with the single value returned for
    // the pair.
    float loudestTogether = 0.0f, loudestApart = 0.0f;
    expectChannelsTogetherAsApart<kel::Tamer> (
        [] (kel::Tamer& t) { t.prepare (fs); t.setParameters (36.0f, true); },
        [&] (kel::Tamer** pair, float* const* io, int n) {
            loudestTogether = std::max (loudestTogether, kel::Tamer::processChannels (pair, io, io, 2, n));
        },
        [&] (kel::Tamer& t, float* x, int n) { loudestApart = std::max (loudestApart, t.process (x, x, n)); });
    EXPECT_EQ (loudestTogether, loudestApart);
    // Two zeros would also be equal, so this proves that the tamer was really at work.
    EXPECT_GT (loudestTogether, 10.0f);
}

TEST (Blocking, BodyChannelsTogetherGiveWhatEachGivesAlone)
{
    expectChannelsTogetherAsApart<BodyStage> (
        [] (BodyStage& b) { b.prepare (fs); b.setParameters (9.0f, 200.0f); },
        [] (BodyStage** pair, float* const* io, int n) { BodyStage::processChannels (pair, io, io, 2, n, 1.0f); },
        [] (BodyStage& b, float* x, int n) { b.process (x, x, n, 1.0f); });
}

// Slices of 1, of 37 (crossing the denoiser's frames and rings at odd places) and of 256 samples.
TEST (Blocking, DenoiserGateAndCompressorDoNotDependOnTheSlices)
{
    const std::vector<std::vector<float>> input { voice (3), voice (4) };
    struct Case
    {
        const char* name;
        std::function<Step()> make; // a fresh module behind each step
    };
    const Case cases[] = {
        { "denoiser", [] {
              // std::function needs a copyable callable, so the step holds its module by shared
              // pointer and copies of the step go on using the same state.
              auto d = std::make_shared<Denoiser>();
              d->prepare (fs);
              return Step ([d] (float* const* io, int n) { d->process (io[0], io[0], n, 0.1f); });
          } },
        { "gate", [] {
              auto g = std::make_shared<Gate>();
              g->prepare (fs);
              g->setParameters (true, -30.0f);
              return Step ([g] (float* const* io, int n) {
                  // Holds one gain per sample, so a slice may not exceed maxBlock. The gains then
                  // replace channel 0, because that is the channel compared below.
                  float gains[Gate::maxBlock];
                  g->process (io[0], io[1], gains, n);
                  std::copy (gains, gains + n, io[0]);
              });
          } },
        { "compressor", [] {
              auto c = std::make_shared<Compressor>();
              c->prepare (fs);
              c->setParameters (true, -30.0f, 1.0f, 0);
              return Step ([c] (float* const* io, int n) {
                  float peaks[Compressor::maxBlock];
                  // The compressor is fed the larger magnitude of the two channels, gathered
                  // before io[0] is overwritten with its result.
                  for (int i = 0; i < n; ++i)
                      peaks[i] = std::max (std::abs (io[0][i]), std::abs (io[1][i]));
                  c->process (peaks, io[0], n);
              });
          } },
    };
    for (const auto& test : cases)
    {
        // One sample at a time is the reference. make() is called anew for every run, so no state
        // leaks from one slice length to the next.
        const auto single = sliced (input, 1, test.make());
        for (const int block : { 37, 256 })
            EXPECT_EQ (sliced (input, block, test.make())[0], single[0]) << test.name << " in slices of " << block;
        EXPECT_NE (single[0], input[0]) << test.name;
    }
}
