/*
 * An eight-band equaliser whose bands can also move their gain with the level of the input. After
 * attach() has fetched the parameter pointers and prepare() has set the sample rate, process()
 * reads the settings once per block, redesigns what changed and then works in chunks: detectors
 * measure the unfiltered input, decide() turns each peak into a gain, and the sections filter the
 * chunk. Blocks whose active bands all have placement 0 take the vectorised processStereo();
 * otherwise placedPeak() and filterPlaced() handle band after band. audition() is separate and
 * replaces the signal with the region one band acts on.
 */
#include "eq/DynEq.h"
#include "dsp/Avx512.h"
#include "dsp/BiquadDesign.h"
#include "dsp/Lanes.h"

#include <cmath>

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
        // readSettings() uses the choice's index directly as the FreeEq type, so the order of
        // these names must match those values.
        addChoiceParam (layout, id ("t"), name ("Type"), { "Bell", "Low Shelf", "High Shelf", "High Pass", "Low Pass", "Air" }, 0);
    }

    // A second pass, so that the layout lists the static settings of all bands before any dynamic
    // one.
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
namespace
{
// Copies only the coefficients. The target's filter memory stays, so a gain can move in the middle
// of a signal without restarting the filter.
void copyCoefficients (Biquad& to, const Biquad& from)
{
    to.b0 = from.b0;
    to.b1 = from.b1;
    to.b2 = from.b2;
    to.a1 = from.a1;
    to.a2 = from.a2;
}

// Keeps designs below half the sample rate: at 44100 Hz the ceiling is 19845 Hz, so a 20000 Hz
// setting is lowered to that.
float limitedFrequency (float f, double sampleRate)
{
    return f < 20.0f ? 20.0f : std::min (f, (float) (0.45 * sampleRate));
}
} // namespace

// Stores raw pointers into the value tree state, which must therefore outlive their use here. An
// id that does not exist yields null, which readSettings() reads as 0.
void DynEq::attach (juce::AudioProcessorValueTreeState& apvts, const juce::String& prefix)
{
    // Each suffix is stored under its index and looked up by Setting, so the order here must match
    // that enum.
    static const char* const w[numSettings] = { "on", "f", "g", "q", "byp", "t", "dyn", "rng",
                                                "thr", "athr", "att", "rel", "arel", "aatt", "st" };
    for (int b = 0; b < numBands; ++b)
        for (int s = 0; s < numSettings; ++s)
            bands[(size_t) b].params[(size_t) s] = apvts.getRawParameterValue (FreeEq::pid (b, w[s], prefix));
    eqBypass = apvts.getRawParameterValue (prefix + "byp");
}

// The sample rate is not part of the design keys, so it is reset() that makes the next block
// redesign everything at the new rate.
void DynEq::prepare (double newSampleRate)
{
    reset();
    sampleRate = newSampleRate;
}

void DynEq::reset()
{
    for (size_t b = 0; b < bands.size(); ++b)
    {
        auto& band = bands[b];
        // No real key starts with -1: the design key begins with 0 or 1, the detector key with a
        // frequency. The next comparison is therefore bound to differ.
        band.designKey[0] = -1.0f;
        band.detectorKey[0] = -1.0f;
        band.sectionCount = std::max (1, band.sectionCount);
        band.envelope = band.amount = band.slowAmount = 0.0f;
        // Any value below -150 means that no level has been learned yet; decide() tests for it.
        band.learnedDb = -200.0f;
        band.learnCount = 0;
        for (auto& channel : band.sections)
            for (auto& section : channel)
                section.reset();
        for (auto& detector : band.detectors)
            detector.reset();
        liveGainDb[b] = 0.0f;
        liveLevelDb[b] = -100.0f;
        liveThresholdDb[b] = -30.0f;
    }
    soloRunning = false;
}

// The share that a one-pole smoother with a time constant of `ms` keeps after 16 samples. At 48
// kHz and 10 ms that is exp(-0.033), about 0.967. decide() applies these factors once per chunk,
// so the chunk length and this constant belong together.
float DynEq::coef (float ms) const noexcept
{
    return (float) std::exp (-16000.0 / (sampleRate * ms));
}

// Runs once per block. A missing parameter reads as 0, so a band that was never attached has its
// "on" at 0 and stays inactive.
void DynEq::readSettings (Band& band, int numChannels) noexcept
{
    const auto value = [&band] (Setting s) {
        const auto* p = band.params[(size_t) s];
        return p != nullptr ? p->load (std::memory_order_relaxed) : 0.0f;
    };

    band.type = (int) std::lround (value (type));
    band.f = value (freq);
    band.g = value (gain);
    band.bandQ = value (q);
    band.range = value (rng);
    // Anything but two channels forces placement 0. The placed path relies on this, as it reads
    // channels[1] without a check.
    band.placement = numChannels == 2 && band.params[st] != nullptr ? juce::jlimit (0, 4, (int) std::lround (value (st))) : 0;

    // Pass filters have no gain to move: they are never dynamic, and they count as active whatever
    // the gain knob says.
    const bool isPass = band.type == FreeEq::highPass || band.type == FreeEq::lowPass;
    band.dynamic = value (dyn) > 0.5f && ! isPass && std::abs (band.range) > 0.05f;
    const bool eqActive = eqBypass == nullptr || eqBypass->load (std::memory_order_relaxed) < 0.5f;
    // A static bell, shelf or air band within 0.02 dB of zero is left out, which saves its
    // filtering. A dynamic band stays in even at 0 dB, because its gain can move.
    band.active = eqActive && value (on) > 0.5f && value (byp) < 0.5f
                  && (band.dynamic || isPass || std::abs (band.g) > 0.02f);

    band.threshold = value (thr);
    band.autoThreshold = value (athr) > 0.5f;
    band.autoRelease = value (arel) > 0.5f;

    // Automatic times follow the band's period: quicker for the highs, slower for the lows.
    const float f20 = std::max (band.f, 20.0f);
    // At 100 Hz the automatic attack is 20 ms and the release 80 ms; at 1 kHz they are 2 ms and,
    // held at its lower limit, 40 ms.
    const float attackMs = value (aatt) > 0.5f ? juce::jlimit (1.0f, 20.0f, 2000.0f / f20) : value (att);
    band.attackCoef = coef (std::max (attackMs, 0.05f));
    const float releaseMs = band.autoRelease ? juce::jlimit (40.0f, 400.0f, 8000.0f / f20) : value (rel);
    band.releaseCoef = coef (releaseMs);
    // The fourth root of the release factor corresponds to four times the release time, so
    // slowAmount falls that much more slowly than amount.
    band.slowReleaseStep = 1.0f - std::pow (band.releaseCoef, 0.25f);
}

// Gives both channels' detectors a filter for the region the band acts on: above the corner for
// high shelf and air, below it for low shelf, and a band-pass around the frequency for the rest.
// Filters are redesigned only when frequency, Q or type changes.
void DynEq::designDetectors (Band& band) noexcept
{
    const std::array<float, 3> key { band.f, band.bandQ, (float) band.type };
    if (key != band.detectorKey)
    {
        band.detectorKey = key;
        const float fd = limitedFrequency (band.f, sampleRate);
        for (auto& detector : band.detectors)
        {
            if (band.type == FreeEq::highShelf || band.type == FreeEq::air)
                FreeEq::design (&detector, FreeEq::highPass, sampleRate, fd, 1.0, 0.0);
            else if (band.type == FreeEq::lowShelf)
                FreeEq::design (&detector, FreeEq::lowPass, sampleRate, fd, 1.0, 0.0);
            else
                designBandPass (detector, fd, sampleRate, juce::jlimit (0.7f, 30.0f, band.bandQ));
        }
    }
    // The envelope's fall time also follows the frequency: 15 ms at 100 Hz, and held at 2 ms from
    // 750 Hz upwards.
    band.detectorDecay = coef (juce::jlimit (2.0f, 60.0f, 1500.0f / std::max (band.f, 20.0f)));
}

// Filters the block in place. Settings are taken once at the top, so a parameter change is heard
// from the next block on.
void DynEq::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    for (size_t b = 0; b < bands.size(); ++b)
    {
        auto& band = bands[b];
        readSettings (band, numChannels);

        // Holds everything the static design depends on. Range, threshold and times are absent
        // because they act only through decide().
        const std::array<float, 6> key { band.active ? 1.0f : 0.0f, band.f, band.g, band.bandQ,
                                         (float) band.type, (float) band.placement };
        if (key != band.designKey)
        {
            const bool placementChanged = band.designKey[5] != key[5];
            band.designKey = key;
            // After a placement change the sections would hold memory of a different signal, and
            // an inactive band must not resume with old memory.
            if (placementChanged || ! band.active)
                for (auto& channel : band.sections)
                    for (auto& section : channel)
                        section.reset();

            const int n = FreeEq::design (band.sections[0].data(), band.type, sampleRate, band.f, band.bandQ, band.g);
            // Sections already running keep their memory; only those that join the cascade now are
            // cleared. This must happen before sectionCount is updated.
            for (int k = band.sectionCount; k < n; ++k)
                for (auto& channel : band.sections)
                    channel[(size_t) k].reset();
            FreeEq::design (band.sections[1].data(), band.type, sampleRate, band.f, band.bandQ, band.g);
            band.sectionCount = n;
            if (placementChanged)
                for (auto& detector : band.detectors)
                    detector.reset();
            // The first section now has the static gain. For a dynamic band, decide() compares
            // against this value and brings the moving part back in the same block.
            band.designedGainDb = band.g;
            band.shape = FreeEq::gainShape (band.type, sampleRate, band.f, band.bandQ);
        }

        if (band.active && band.dynamic)
        {
            designDetectors (band);
        }
        else
        {
            // The band has just stopped being dynamic, and its first section may still hold a
            // moved gain. Spoiling the key makes the next block design the static gain again; with
            // the amounts at zero this happens once.
            if (band.amount != 0.0f || band.slowAmount != 0.0f)
            {
                band.amount = band.slowAmount = 0.0f;
                band.designKey[0] = -1.0f;
            }
            liveGainDb[b] = 0.0f;
        }
    }

    // Both lists are filled in band order. processStereo() depends on that when it matches the
    // dynamic bands with the active ones.
    numActive = numDynamic = 0;
    allStereo = true;
    for (int b = 0; b < numBands; ++b)
    {
        const auto& band = bands[(size_t) b];
        if (! band.active)
            continue;
        active[(size_t) numActive++] = b;
        if (band.dynamic)
            dynamic[(size_t) numDynamic++] = b;
        allStereo = allStereo && band.placement == 0;
    }
    if (numActive == 0)
        return;

    // Smoothing factors for decide(): 200 ms for the rise of slowAmount, 3000 ms for the learned
    // level.
    const float coef200 = coef (200.0f), coef3000 = coef (3000.0f);
    if (allStereo)
    {
        const bool wide = avx512Loops();
        if (numChannels == 2)
            wide ? processStereoAvx512<2> (channels, numSamples, coef200, coef3000)
                 : processStereo<2> (channels, numSamples, coef200, coef3000);
        else
            wide ? processStereoAvx512<1> (channels, numSamples, coef200, coef3000)
                 : processStereo<1> (channels, numSamples, coef200, coef3000);
        return;
    }
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int length = std::min (chunk, numSamples - start);
        // All dynamic bands must measure the chunk before the second loop filters it, or a later
        // band would react to the changes made by an earlier one.
        for (int i = 0; i < numDynamic; ++i)
        {
            const int b = dynamic[(size_t) i];
            auto& band = bands[(size_t) b];
            decide (band, placedPeak (band, channels, numChannels, start, length), coef200, coef3000, start == 0, b);
        }
        for (int i = 0; i < numActive; ++i)
            filterPlaced (bands[(size_t) active[(size_t) i]], channels, start, length);
    }
}

namespace
{
// The detectors of the next chunk, run by the loop that filters this one. They hear the input as
// it enters the stage, so their recursions do not wait on the cascade's, and the processor works
// on both at once.
template <int numChannels>
struct NextChunk
{
    BiquadLanes8* detectors;
    Float8* loudest;
    const float* input[numChannels];
    // May be 0, at the end of a block or once the samples have been heard; the input pointers are
    // then not read.
    int length;

    // Feeds sample i of each channel to all eight detectors at once and keeps the largest
    // magnitude per lane.
    KEL_SHARED_BODY static void hear (BiquadLanes8 (&d)[numChannels], Float8 (&peak)[numChannels],
                                      const float* const (&x)[numChannels], int i) noexcept
    {
        for (int c = 0; c < numChannels; ++c)
        {
            const Float8 y = magnitude (d[c].process (splat8 (x[c][i])));
            peak[c] = select (peak[c] < y, y, peak[c]);
        }
    }
};

// `count` sections in series over a run of samples, sample by sample, with every state held in a
// register: the same arithmetic as the sections', in fewer instructions and without waiting on
// memory between one sample and the next. The next chunk's detectors go along for as many samples
// as that chunk has.
template <int count, int numChannels>
KEL_SHARED_BODY void runCascade (BiquadPair* sections, float* l, float* r, int length,
                                 NextChunk<numChannels>& next) noexcept
{
    constexpr int C = numChannels;
    BiquadPair s[count];
    // Works on local copies that are written back at the end, so the caller's sections and
    // detectors are out of date while the loops run.
    for (int k = 0; k < count; ++k)
        s[k] = sections[k];
    BiquadLanes8 d[C];
    Float8 peak[C];
    const float* x[C];
    for (int c = 0; c < C; ++c)
    {
        d[c] = next.detectors[c];
        peak[c] = next.loudest[c];
        x[c] = next.input[c];
    }
    const auto filter = [&] (int i) {
        Float2 y { l[i], r[i] };
        for (int k = 0; k < count; ++k)
            y = s[k].process (y);
        l[i] = y[0];
        r[i] = y[1];
    };
    int i = 0;
    // next.length must not exceed `length`, or filter() would run past this chunk. The caller
    // ensures it: a further chunk exists only when this one is full. In a block of chunk + 4
    // samples the first call filters a full chunk, with detectors on its first 4 turns.
    for (; i < next.length; ++i)
    {
        filter (i);
        NextChunk<C>::hear (d, peak, x, i);
    }
    for (; i < length; ++i)
        filter (i);
    for (int k = 0; k < count; ++k)
        sections[k] = s[k];
    for (int c = 0; c < C; ++c)
    {
        next.detectors[c] = d[c];
        next.loudest[c] = peak[c];
    }
}
} // namespace

// Every active band on both channels alike. The bands' detectors are independent chains fed the
// same samples: laid out side by side as the lanes of one vector per channel (idle lanes run a
// pass-through section), they run as one vector operation per sample instead of one recursion per
// band, and the two channels' chains run in the same loop, so that one waits while the other
// computes. The cascade runs sample by sample, up to four sections at a time, both channels in
// the two lanes of a vector (the channels' sections are designed alike; a single channel runs in
// both lanes and keeps the first, its second write carrying the same value); the detectors of the
// next chunk run in the loop of its first four. Detectors and sections stay in their lanes for
// the whole block; between chunks only the coefficients that a decision may have moved are
// brought in.
template <int numChannels>
void DynEq::processStereo (float* const* channels, int numSamples, float coef200, float coef3000) noexcept
{
    constexpr int C = numChannels;
    static_assert (numBands == 8, "one detector per lane of an eight-lane vector");
    // Fills the lanes without a dynamic band. Being static and const, it is shared by all calls
    // and never written.
    static const Biquad idle;
    BiquadLanes8 detectors[C];
    for (int c = 0; c < C; ++c)
    {
        const Biquad* lanes[numBands];
        for (int j = 0; j < numBands; ++j)
            lanes[j] = j < numDynamic ? &bands[(size_t) dynamic[(size_t) j]].detectors[(size_t) c] : &idle;
        detectors[c] = BiquadLanes8 (lanes);
    }

    // 0 for a single channel, so both lanes and both sample pointers then refer to channel 0.
    const size_t second = C - 1;
    std::array<BiquadPair, numBands * FreeEq::maxSections> sections;
    std::array<int, numBands> moving {}; // per dynamic band, its first section, whose gain moves
    int count = 0;
    // Flattens the sections of all active bands into one series. If a static band with two
    // sections comes before a dynamic one, moving[0] is 2.
    for (int j = 0, d = 0; j < numActive; ++j)
    {
        auto& band = bands[(size_t) active[(size_t) j]];
        if (band.dynamic)
            moving[(size_t) d++] = count;
        for (size_t k = 0; k < (size_t) band.sectionCount; ++k)
            sections[(size_t) count++] = BiquadPair ({ &band.sections[0][k], &band.sections[second][k] });
    }

    // The first chunk's detectors run on their own; each later chunk's run with the cascade of
    // the chunk before.
    Float8 loudest[C];
    NextChunk<C> next { detectors, loudest, {}, std::min (chunk, numSamples) };
    for (int c = 0; c < C; ++c)
    {
        loudest[c] = splat8 (0.0f);
        next.input[c] = channels[c];
    }
    // decide() needs a peak before the first chunk is filtered, and there is no earlier cascade
    // loop to gather it.
    for (int i = 0; i < next.length; ++i)
        NextChunk<C>::hear (detectors, loudest, next.input, i);

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int length = std::min (chunk, numSamples - start);
        for (int j = 0; j < numDynamic; ++j)
        {
            const int b = dynamic[(size_t) j];
            auto& band = bands[(size_t) b];
            float peak = 0.0f;
            for (int c = 0; c < C; ++c)
                peak = std::max (peak, loudest[c][j]);
            // The larger peak of the channels drives one decision, so both channels get the same
            // gain.
            decide (band, peak, coef200, coef3000, start == 0, b);
            // decide() writes to the band's own sections, while the audio runs through the copies
            // in `sections`. This carries the new coefficients across and must come before the
            // cascade runs.
            sections[(size_t) moving[(size_t) j]].takeCoefficients ({ &band.sections[0][0], &band.sections[second][0] });
        }

        // The peaks have been used by now, so they can be cleared for the next chunk. Its samples
        // are still unfiltered, because the cascade below writes only to the current one.
        for (int c = 0; c < C; ++c)
        {
            loudest[c] = splat8 (0.0f);
            next.input[c] = channels[c] + start + length;
        }
        next.length = std::min (chunk, numSamples - start - length);

        // Every active band has at least one section, so the first run always takes the detectors.
        float* l = channels[0] + start;
        float* r = channels[second] + start;
        // Six sections, for example, run as four and then two; the second run takes the first
        // one's output from the buffer.
        for (int first = 0; first < count; first += 4)
        {
            auto* run = sections.data() + first;
            switch (std::min (4, count - first))
            {
                case 1: runCascade<1> (run, l, r, length, next); break;
                case 2: runCascade<2> (run, l, r, length, next); break;
                case 3: runCascade<3> (run, l, r, length, next); break;
                default: runCascade<4> (run, l, r, length, next); break;
            }
            // Later runs over this chunk must not feed the same samples to the detectors again,
            // which would advance their memory twice.
            next.length = 0;
        }
    }

    // Returns the detector memory to the bands, so that the next block continues from it on either
    // path.
    for (int c = 0; c < C; ++c)
    {
        Biquad* lanes[numBands];
        for (int j = 0; j < numBands; ++j)
            lanes[j] = j < numDynamic ? &bands[(size_t) dynamic[(size_t) j]].detectors[(size_t) c] : nullptr;
        detectors[c].store (lanes);
    }
    // Walks the bands in the same order as when the sections were gathered, so `count` reaches the
    // same slots. With one channel only the first lane has a destination.
    count = 0;
    for (int j = 0; j < numActive; ++j)
    {
        auto& band = bands[(size_t) active[(size_t) j]];
        for (size_t k = 0; k < (size_t) band.sectionCount; ++k)
            sections[(size_t) count++].store ({ &band.sections[0][k], second == 1 ? &band.sections[1][k] : nullptr });
    }
}

// Runs the same body; process() chooses this entry when avx512Loops() returns true. Changes to the
// algorithm belong in processStereo().
template <int numChannels>
void DynEq::processStereoAvx512 (float* const* channels, int numSamples, float coef200, float coef3000) noexcept
{
    processStereo<numChannels> (channels, numSamples, coef200, coef3000);
}

// Returns the chunk's largest detector output. Placements 1 to 4 listen through the first detector
// to half the sum, half the difference, the left or the right channel; placement 0 uses one
// detector per channel and takes the larger result. The detectors carry memory, so each chunk must
// pass through exactly once and in order.
float DynEq::placedPeak (Band& band, const float* const* channels, int numChannels, int start, int length) noexcept
{
    float peak = 0.0f;
    const float* l = channels[0] + start;
    const float* r = numChannels == 2 ? channels[1] + start : nullptr;
    auto& d0 = band.detectors[0];
    switch (r == nullptr ? 0 : band.placement)
    {
        case 1: for (int i = 0; i < length; ++i) peak = std::max (peak, std::abs (d0.process (0.5f * (l[i] + r[i])))); break;
        case 2: for (int i = 0; i < length; ++i) peak = std::max (peak, std::abs (d0.process (0.5f * (l[i] - r[i])))); break;
        case 3: for (int i = 0; i < length; ++i) peak = std::max (peak, std::abs (d0.process (l[i]))); break;
        case 4: for (int i = 0; i < length; ++i) peak = std::max (peak, std::abs (d0.process (r[i]))); break;
        default:
            for (int i = 0; i < length; ++i)
                peak = std::max (peak, std::abs (d0.process (l[i])));
            if (r != nullptr)
                for (int i = 0; i < length; ++i)
                    peak = std::max (peak, std::abs (band.detectors[1].process (r[i])));
            break;
    }
    return peak;
}

// The detector heard the chunk as it entered the stage, before any band filtered it.
void DynEq::decide (Band& band, float peak, float coef200, float coef3000, bool firstChunk, int index) noexcept
{
    // Jumps up to a new peak at once and falls by one decay step per chunk.
    band.envelope = std::max (peak, band.envelope * band.detectorDecay);
    // The floor keeps the logarithm away from zero during silence.
    const float level = band.envelope > 1.0e-6f ? 20.0f * std::log10 (band.envelope) : -120.0f;

    // Quiet passages do not count, so pauses cannot pull the learned level down.
    if (level > -70.0f)
    {
        const int k = band.learnCount + 1;
        // A plain average at first, then a slow follower: the second sample weighs 1/2, the third
        // 1/3, until 1/k falls below the 3000 ms step. At 48 kHz that is after about 9000 chunks.
        const float weight = std::max (1.0f / (float) k, 1.0f - coef3000);
        band.learnCount = std::min (k, 1 << 20);
        band.learnedDb = band.learnedDb < -150.0f ? level : band.learnedDb + (level - band.learnedDb) * weight;
    }

    // The automatic threshold sits 3 dB above the learned level, or at 0 dB while nothing has been
    // learned.
    const float threshold = band.autoThreshold ? (band.learnedDb >= -150.0f ? band.learnedDb + 3.0f : 0.0f)
                                               : band.threshold;
    // Rises linearly over 10 dB above the threshold: with a threshold of -30 dB, a level of -25 dB
    // gives 0.5, which with a range of -6 dB means -3 dB.
    float target = juce::jlimit (0.0f, 1.0f, (level - threshold) / 10.0f);

    if (target > band.amount)
    {
        band.amount = target + (band.amount - target) * band.attackCoef;
    }
    else
    {
        // Automatic release holds part of a sustained reduction, so that it does not pump.
        if (band.autoRelease)
            target = std::max (target, std::min (band.amount, 0.6f * band.slowAmount));
        // With a target of 0 and slowAmount at 0.5, automatic release falls towards 0.3 and goes
        // lower only as slowAmount sinks. The min() with the present amount keeps this floor from
        // raising the gain change during release.
        band.amount = target + (band.amount - target) * band.releaseCoef;
    }

    if (band.amount > band.slowAmount)
        band.slowAmount = band.slowAmount * coef200 + band.amount * (1.0f - coef200);
    else
        band.slowAmount += (band.amount - band.slowAmount) * band.slowReleaseStep;

    const float gainDb = band.g + band.range * band.amount;
    // Changes of 0.005 dB or less do not trigger a redesign. The comparison is with the last
    // designed gain, so small steps add up until they pass the limit.
    if (std::abs (gainDb - band.designedGainDb) > 0.005f)
    {
        band.designedGainDb = gainDb;
        Biquad designed;
        band.shape.design (designed, gainDb);
        // Only the first section carries the moving gain; both channels receive the same design.
        copyCoefficients (band.sections[0][0], designed);
        copyCoefficients (band.sections[1][0], designed);
    }

    // The live values are written once per block, from its first chunk. The gain is the dynamic
    // part alone, without the band's static gain.
    if (firstChunk)
    {
        liveGainDb[(size_t) index] = band.range * band.amount;
        liveLevelDb[(size_t) index] = level;
        liveThresholdDb[(size_t) index] = threshold;
    }
}

// Needs two channels and at most `chunk` samples, the size of the local buffers. Placements 0, 3
// and 4 filter the channels directly; 1 and 2 go through mid and side.
void DynEq::filterPlaced (Band& band, float* const* channels, int start, int length) noexcept
{
    const auto run = [&band, length] (int channel, float* x) {
        for (int k = 0; k < band.sectionCount; ++k)
        {
            auto& section = band.sections[(size_t) channel][(size_t) k];
            for (int i = 0; i < length; ++i)
                x[i] = section.process (x[i]);
        }
    };

    float* l = channels[0] + start;
    float* r = channels[1] + start;
    switch (band.placement)
    {
        case 0: run (0, l); run (1, r); return;
        case 3: run (0, l); return;
        case 4: run (1, r); return;
        default: break;
    }

    float mid[chunk], side[chunk];
    for (int i = 0; i < length; ++i)
    {
        mid[i] = 0.5f * (l[i] + r[i]);
        side[i] = 0.5f * (l[i] - r[i]);
    }
    if (band.placement == 1)
        run (0, mid);
    else
        run (1, side);
    // Exact inverse of the split: left 0.8 and right 0.2 give mid 0.5 and side 0.3, which add up
    // to 0.8 and subtract to 0.2. Only the filtered half changes the result.
    for (int i = 0; i < length; ++i)
    {
        l[i] = mid[i] + side[i];
        r[i] = mid[i] - side[i];
    }
}

// Reads the parameters directly instead of the band's settings from process(), so a band that is
// off or bypassed can be heard as well. The filters are redesigned on each call and so follow a
// knob while it turns.
void DynEq::audition (float* const* channels, int numChannels, int numSamples, int band) noexcept
{
    // A band index out of range, such as -1, ends the solo and leaves the signal as it is.
    if (band < 0 || band >= numBands || bands[(size_t) band].params[freq] == nullptr)
    {
        soloRunning = false;
        return;
    }

    const auto& params = bands[(size_t) band].params;
    const float fc = limitedFrequency (params[freq]->load (std::memory_order_relaxed), sampleRate);
    const int soloType = (int) std::lround (params[type]->load (std::memory_order_relaxed));
    const float soloQ = params[q]->load (std::memory_order_relaxed);

    // The region the band acts on: below a high-pass or low shelf, above the opposite types.
    for (auto& section : soloSections)
    {
        if (soloType == FreeEq::lowShelf || soloType == FreeEq::highPass)
            FreeEq::design (&section, FreeEq::lowPass, sampleRate, fc, 1.0, 0.0);
        else if (soloType == FreeEq::highShelf || soloType == FreeEq::lowPass || soloType == FreeEq::air)
            FreeEq::design (&section, FreeEq::highPass, sampleRate, fc, 1.0, 0.0);
        else
            designBandPass (section, fc, sampleRate, juce::jlimit (1.0f, 30.0f, soloQ));
    }

    // Memory is cleared only when a solo starts; clearing it every block would interrupt the
    // filters at each block boundary.
    if (! soloRunning)
        for (auto& section : soloSections)
            section.reset();
    soloRunning = true;

    // There are two solo filters, so further channels pass unchanged.
    for (int c = 0; c < std::min (numChannels, 2); ++c)
        for (int i = 0; i < numSamples; ++i)
            channels[c][i] = soloSections[(size_t) c].process (channels[c][i]);
}
} // namespace kel
