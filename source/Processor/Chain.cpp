/*
 * Runs the whole audio path. prepareToPlay must come first: through prepareChain it sizes buffers,
 * clears filter states and marks the cached filter settings as stale. processBlock then turns the
 * parameters into targets and settings once per block and feeds short slices to processSlice,
 * which passes them from stage to stage through the shared slice buffers. A dry copy, delayed as
 * long as the noise reduction, runs alongside for the bypass crossfade. Meter values and analyser
 * traces leave at the end of the block for the editor to read.
 */
#include "Processor/VelmoraProcessor.h"
#include "dsp/BiquadDesign.h"
#include "dsp/Decibels.h"
#include "dsp/Lanes.h"
#include "eq/FreeEq.h"

#include <cmath>

namespace
{
// A choice parameter holds its index as a float, and index 0 is the active entry of these
// switches. So isOn (params.bypass) means the plugin is working, not that it is bypassed.
bool isOn (const std::atomic<float>* choice) noexcept { return choice->load (std::memory_order_relaxed) < 0.5f; }
float value (const std::atomic<float>* p) noexcept { return p->load (std::memory_order_relaxed); }
} // namespace

// Bypassing the enhancer only moves this target to zero, so the effect fades with the wet ramp and
// the enhancer itself keeps running.
float VelmoraProcessor::enhancerWetTarget() const noexcept
{
    return isOn (params.enhbyp) ? kel::Enhancer::wetFromPercent (value (params.enh)) : 0.0f;
}

void VelmoraProcessor::prepareToPlay (double newSampleRate, int)
{
    prepareChain (newSampleRate);
    // Only an instance the host means to play offers its equaliser to outside programs: one that
    // is merely scanned publishes no bands and takes no commands.
    share.prepare (apvts, kel::DynEq::numBands, sampleRate);
}

void VelmoraProcessor::prepareChain (double newSampleRate)
{
    // Stored first, because the stages prepared below and the later filter designs all read this
    // member.
    sampleRate = newSampleRate;
    dynEq.attach (apvts, "fq");
    dynEq.prepare (sampleRate);

    for (size_t c = 0; c < 2; ++c)
    {
        denoisers[c].prepare (sampleRate);
        for (auto& section : highPass[c])
            section.reset();
        clarity[c].reset();
        bodies[c].prepare (sampleRate);
        tamers[c].prepare (sampleRate);
    }

    // These values lie outside the parameter ranges, so the first block finds a difference and
    // designs both filters anew. Without that, coefficients made for an earlier sample rate would
    // stay in use.
    lastHpfHz = -1.0f;
    lastClarityDb = -100.0f;
    lastClarityHz = -1.0f;

    compressor.prepare (sampleRate);
    gate.prepare (sampleRate);

    // Each ramp starts at its present parameter value, so playback does not begin with a glide
    // from an old setting.
    inputGain.reset (sampleRate, 0.05);
    inputGain.setCurrentAndTarget (kel::dbToGain (value (params.gain)));
    outputGain.reset (sampleRate, 0.05);
    outputGain.setCurrentAndTarget (kel::dbToGain (value (params.out)));

    for (auto& enhancer : enhancers)
    {
        enhancer.adaptive = isOn (params.enhad);
        enhancer.prepare (sampleRate);
    }

    // The dry line is exactly one denoiser frame long, the same figure reported as latency, so dry
    // and processed sound line up in the crossfade.
    for (auto& line : dryDelay)
        line.assign ((size_t) denoisers[0].frameSize(), 0.0f);
    dryDelayPos = 0;

    bypassMix.reset (sampleRate, 0.03);
    // The mix is the share of the dry signal: 0 is fully processed, 1 fully bypassed.
    bypassMix.setCurrentAndTarget (isOn (params.bypass) ? 0.0f : 1.0f);
    enhancerWet.reset (sampleRate, 0.05);
    enhancerWet.setCurrentAndTarget (enhancerWetTarget());

    nrActive = isOn (params.nrbyp);
    latencySamples = nrActive ? denoisers[0].frameSize() : 0;
    setLatencySamples (latencySamples.load());
}

void VelmoraProcessor::designHighPass (float hz)
{
    // Fourth-order Butterworth as two sections; the corner is never clamped (its range ends at 200 Hz).
    for (auto& channel : highPass)
    {
        // 0.5412 and 1.3066 are the Q values of the two pole pairs of a fourth-order Butterworth
        // filter. Both sections need the same corner, or the passband is no longer flat.
        kel::designPass (channel[0], true, hz, sampleRate, 0.5412);
        kel::designPass (channel[1], true, hz, sampleRate, 1.3066);
    }
    lastHpfHz = hz;
}

void VelmoraProcessor::designClarity (float gainDb, float hz)
{
    // A peaking filter with Q 0.9: the equaliser's own bell, held below 0.45 of the rate as its bands are.
    const auto shape = kel::FreeEq::gainShape (kel::FreeEq::bell, sampleRate, hz, 0.9);
    for (auto& section : clarity)
        shape.design (section, gainDb);
    // Remembering gain and frequency lets processBlock skip the design until one of them changes.
    lastClarityDb = gainDb;
    lastClarityHz = hz;
}

void VelmoraProcessor::switchNoiseReduction (bool on)
{
    nrActive = on;
    if (on)
    {
        // Old frames and old dry samples are dropped together, so neither path replays sound from
        // before the last switch-off. Resetting only one would leave the two paths holding
        // different moments.
        for (auto& d : denoisers)
            d.reset();
        for (auto& line : dryDelay)
            std::fill (line.begin(), line.end(), 0.0f);
        dryDelayPos = 0;
        latencySamples = denoisers[0].frameSize();
    }
    else
    {
        latencySamples = 0;
    }
}

// Expects zero to two channels and a length of at most sliceSize; offset is the slice's place in
// the block and serves the analyser only. Returns the tamer's detector level, or 0 when the tamer
// is off.
float VelmoraProcessor::processSlice (float* const* io, int numChannels, int length, int offset, bool tamerOn,
                                      float noiseFloor, float preserveAmount, float automixWeight) noexcept
{
    auto& s = slice;

    // The ramps advance once per slice, outside the channel loops, so both channels get identical
    // gains and the ramps move on even without channels.
    inputGain.next (s.gi.data(), length);
    outputGain.next (s.go.data(), length);
    enhancerWet.next (s.wet.data(), length);
    bypassMix.next (s.mix.data(), length);

    // Dry tap, input gain and high-pass; both channels in one loop, with the filter states in
    // locals, so that the two recursions overlap.
    if (nrActive)
    {
        const int delayLength = (int) dryDelay[0].size();
        for (int c = 0; c < numChannels; ++c)
        {
            // Straight runs up to the end of the line.
            float* line = dryDelay[(size_t) c].data();
            float* dry = s.dry[(size_t) c].data();
            // Each sample is read before its slot is overwritten, which gives a delay of the full
            // line. With a line of 512, position 500 and length 32, the runs are 12 and 20 samples
            // and the next position is 20.
            for (int done = 0, pos = dryDelayPos; done < length;)
            {
                const int run = std::min (length - done, delayLength - pos);
                for (int i = 0; i < run; ++i)
                {
                    dry[done + i] = line[pos + i];
                    line[pos + i] = io[c][done + i];
                }
                done += run;
                pos = pos + run == delayLength ? 0 : pos + run;
            }
        }
        // Moved only after the loop, since both channels must start from the same position.
        dryDelayPos = (dryDelayPos + length) % delayLength;
    }
    else
    {
        for (int c = 0; c < numChannels; ++c)
            std::copy (io[c], io[c] + length, s.dry[(size_t) c].begin());
    }

    // The filters of both channels run as the two lanes of a vector; a mono buffer runs its one
    // channel in both and keeps the first.
    const bool stereo = numChannels > 1;
    const int second = stereo ? 1 : 0;
    if (numChannels > 0)
    {
        kel::BiquadPair low ({ &highPass[0][0], &highPass[(size_t) second][0] }), high ({ &highPass[0][1], &highPass[(size_t) second][1] });
        for (int i = 0; i < length; ++i)
        {
            const kel::Float2 y = high.process (low.process (kel::Float2 { io[0][i], io[second][i] } * s.gi[(size_t) i]));
            s.work[0][(size_t) i] = y[0];
            s.work[1][(size_t) i] = y[1];
        }
        // A mono buffer gives no target for the second lane, so the right channel's stored filter
        // state stays untouched.
        low.store ({ &highPass[0][0], stereo ? &highPass[1][0] : nullptr });
        high.store ({ &highPass[0][1], stereo ? &highPass[1][1] : nullptr });
    }

    // The gate hears both channels (a missing one as silence) and turns both down alike.
    gate.process (numChannels > 0 ? s.work[0].data() : nullptr, numChannels > 1 ? s.work[1].data() : nullptr,
                  s.gg.data(), length);

    // Noise reduction per channel, then the body stages with both channels at once, then clarity.
    for (int c = 0; c < numChannels; ++c)
    {
        auto& work = s.work[(size_t) c];
        for (int i = 0; i < length; ++i)
            work[(size_t) i] *= s.gg[(size_t) i];
        // Works in place on the gated signal, so the gate has judged the level before any noise
        // was removed.
        if (nrActive)
            denoisers[(size_t) c].process (work.data(), work.data(), length, noiseFloor);
    }
    // The body stage writes to separate buffers because its input is still needed below to work
    // out what it added.
    const float* gated[2] = { s.work[0].data(), s.work[1].data() };
    float* withBody[2] = { s.bodied[0].data(), s.bodied[1].data() };
    BodyStage* bodyPair[2] = { &bodies[0], &bodies[1] };
    BodyStage::processChannels (bodyPair, gated, withBody, numChannels, length, automixWeight);

    if (numChannels > 0)
    {
        kel::BiquadPair filters ({ &clarity[0], &clarity[(size_t) second] });
        for (int i = 0; i < length; ++i)
        {
            const auto j = (size_t) i;
            const float left = s.bodied[0][j], right = s.bodied[(size_t) second][j];
            const kel::Float2 y = filters.process (kel::Float2 { left, right });
            // Must come before the next two lines, which overwrite the body stage's input with the
            // output of the clarity filter.
            s.bodySum[j] = stereo ? (left - s.work[0][j]) + (right - s.work[1][j]) : left - s.work[0][j];
            s.work[0][j] = y[0];
            s.work[1][j] = y[1];
            // The louder channel drives the compressor: -0.5 on the left and 0.2 on the right give
            // 0.5. One gain for both keeps the stereo image still.
            s.peak[j] = stereo ? std::max (std::abs (y[0]), std::abs (y[1])) : std::abs (y[0]);
        }
        filters.store ({ &clarity[0], stereo ? &clarity[1] : nullptr });
    }
    else
    {
        // No channels: the compressor and the analyser still step through silence.
        std::fill (s.bodySum.begin(), s.bodySum.begin() + length, 0.0f);
        std::fill (s.peak.begin(), s.peak.begin() + length, 0.0f);
    }

    compressor.process (s.peak.data(), s.gc.data(), length);

    // Enhancer and tamer, each with both channels at once, then the output gain and the bypass crossfade.
    float tamerDetect = 0.0f;
    // Cleared here because the channels are added into it one after the other.
    std::fill (s.enhSum.begin(), s.enhSum.begin() + length, 0.0f);
    const float* compressed[2] = { s.work[0].data(), s.work[1].data() };
    float* enhanced[2] = { s.enhanced[0].data(), s.enhanced[1].data() };
    kel::Enhancer* enhancerPair[2] = { &enhancers[0], &enhancers[1] };
    // The compressor's gain goes into the work buffers before the enhancer reads them through the
    // pointers above.
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < length; ++i)
            s.work[(size_t) c][(size_t) i] *= s.gc[(size_t) i];
    kel::Enhancer::processChannels (enhancerPair, compressed, s.wet.data(), enhanced, numChannels, length, preserveAmount);

    // What the enhancer added is its output less its input. It is taken now because the tamer
    // overwrites the enhanced buffers in place.
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < length; ++i)
            s.enhSum[(size_t) i] += s.go[(size_t) i] * (s.enhanced[(size_t) c][(size_t) i] - s.work[(size_t) c][(size_t) i]);

    if (tamerOn)
    {
        kel::Tamer* tamerPair[2] = { &tamers[0], &tamers[1] };
        tamerDetect = kel::Tamer::processChannels (tamerPair, enhanced, enhanced, numChannels, length);
    }

    for (int c = 0; c < numChannels; ++c)
    {
        const auto& out = s.enhanced[(size_t) c];
        for (int i = 0; i < length; ++i)
        {
            const float b = s.mix[(size_t) i];
            // Output gain touches only the processed share. With b 0.25, dry 0.4, gain 2 and
            // processed 0.1, the result is 0.1 + 0.15 = 0.25.
            io[c][i] = b * s.dry[(size_t) c][(size_t) i] + (1.0f - b) * s.go[(size_t) i] * out[(size_t) i];
        }
    }

    // The analyser's three traces; the body's takes the place of its sum.
    const float k = 1.0f / (float) std::max (numChannels, 1);
    const float* const left = numChannels > 0 ? io[0] : nullptr;
    const float* const right = numChannels > 1 ? io[1] : nullptr;
    // The restrict pointers promise that the traces overlap nothing else used in the loop, so
    // bodySum may be reached there only through bodyTrace.
    float* __restrict mixTrace = s.traceMix.data();
    float* __restrict enhancerTrace = s.traceEnhancer.data();
    float* __restrict bodyTrace = s.bodySum.data();
    for (int i = 0; i < length; ++i)
    {
        const auto j = (size_t) i;
        const float out = (left != nullptr ? left[i] : 0.0f) + (right != nullptr ? right[i] : 0.0f);
        const float wet = 1.0f - s.mix[j];
        mixTrace[j] = out * k;
        enhancerTrace[j] = s.enhSum[j] * k * wet;
        // The body's share was measured ahead of the compressor, so it still needs that gain and
        // the output gain; the enhancer's sum already carries both.
        bodyTrace[j] = bodyTrace[j] * s.gc[j] * s.go[j] * k * wet;
    }
    scope.write (offset, s.traceMix.data(), s.traceEnhancer.data(), s.bodySum.data(), length);
    return tamerDetect;
}

// Only forwards to processSlice, so a change to the chain is made there once and holds for both
// entries.
float VelmoraProcessor::processSliceAvx512 (float* const* io, int numChannels, int length, int offset, bool tamerOn,
                                            float noiseFloor, float preserveAmount, float automixWeight) noexcept
{
    return processSlice (io, numChannels, length, offset, tamerOn, noiseFloor, preserveAmount, automixWeight);
}

void VelmoraProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    const int activeChannels = std::min (numChannels, 2);

    // Before any audio is touched: the automixer's weight for this track.
    const auto sync = automix.follow (mics.load (std::memory_order_acquire), isOn (params.amx), isOn (params.thrbyp),
                                      (uint32_t) grInfo.channelHash.load(), numChannels > 0 ? buffer.getReadPointer (0) : nullptr,
                                      numSamples, juce::Time::getMillisecondCounter());
    automixStatus = sync.status;

    // Decaying filter states would otherwise sink into denormal numbers, which are very slow to
    // compute. The setting lasts until this object leaves scope, so it must stay at function
    // level.
    const juce::ScopedNoDenormals noDenormals;

    if (const float hz = value (params.hpf); hz != lastHpfHz)
        designHighPass (hz);

    // Bypass is treated as 0 dB, where the bell is flat. The filter keeps running, so its state is
    // current when clarity returns.
    const float clarityDb = isOn (params.clarbyp) ? value (params.clar) : 0.0f;
    if (const float hz = value (params.clarf); clarityDb != lastClarityDb || hz != lastClarityHz)
        designClarity (clarityDb, hz);

    inputGain.setTarget (kel::dbToGain (value (params.gain)));
    outputGain.setTarget (kel::dbToGain (value (params.out)));
    enhancerWet.setTarget (enhancerWetTarget());
    bypassMix.setTarget (isOn (params.bypass) ? 0.0f : 1.0f);

    const float enh = value (params.enh);
    const float preserveChoice = value (params.enhs);
    // Index 0 is On, 1 Off and 2 High. At an enhancer amount of 50 they give 0.4, 0 and 0.535;
    // High reaches its cap of 0.9 at about 84.
    const float preserveAmount = preserveChoice > 1.5f ? std::min (0.0107f * enh, 0.9f)
                                                       : (preserveChoice < 0.5f ? 0.008f * enh : 0.0f);
    for (auto& enhancer : enhancers)
        enhancer.adaptive = isOn (params.enhad);

    // Switched between blocks only, so all slices of a block share one latency.
    if (const bool nrWanted = isOn (params.nrbyp); nrWanted != nrActive)
        switchNoiseReduction (nrWanted);

    const float bodyDb = isOn (params.bodybyp) ? value (params.body) : 0.0f;
    const float bodyHz = value (params.bodyv) > 0.5f ? 200.0f : 110.0f;
    for (auto& body : bodies)
        body.setParameters (bodyDb, bodyHz);

    const bool tamerOn = isOn (params.harshbyp);
    for (auto& tamer : tamers)
        tamer.setParameters (value (params.harsh), value (params.harshhi) > 0.5f);

    const float nr = value (params.nr);
    // Turns decibels of reduction into a gain: 20 gives 0.1, and 0 gives 1, which asks for no
    // reduction.
    const float noiseFloor = ! isOn (params.nrbyp) ? 1.0f : (nr < 100.0f ? std::pow (10.0f, -nr / 20.0f) : 0.0f);

    compressor.setParameters (isOn (params.thrbyp), value (params.thr), sync.weightNow, sync.delay);
    gate.setParameters (isOn (params.gatebyp), value (params.gate));

    float* const* channels = buffer.getArrayOfWritePointers();
    // Runs in place ahead of the slices, so the dry tap also carries the equalised signal. In
    // bypass it is skipped and the dry tap takes the input as it came.
    if (isOn (params.bypass) && activeChannels > 0)
        dynEq.process (channels, activeChannels, numSamples);

    // The chain runs module by module over slices of the block: each module sees exactly the
    // samples it would see one sample at a time, but in tight loops the processor can overlap.
    float tamerDetect = 0.0f;
    // The last slice may be shorter: with a slice size of 64, a block of 150 would run as 64, 64
    // and 22. An empty block runs none.
    for (int start = 0; start < numSamples; start += sliceSize)
    {
        const int length = std::min (sliceSize, numSamples - start);
        float* io[2] = { activeChannels > 0 ? channels[0] + start : nullptr, activeChannels > 1 ? channels[1] + start : nullptr };
        const float detect = kel::avx512Loops()
                                 ? processSliceAvx512 (io, activeChannels, length, start, tamerOn, noiseFloor, preserveAmount, sync.weight)
                                 : processSlice (io, activeChannels, length, start, tamerOn, noiseFloor, preserveAmount, sync.weight);
        tamerDetect = std::max (tamerDetect, detect);
    }

    scope.publish (numSamples);

    // Comes after the traces are written, so listening to a single band does not change what the
    // analyser shows.
    if (activeChannels > 0)
        dynEq.audition (channels, activeChannels, numSamples, soloBand.load (std::memory_order_relaxed));

    // The chain handles two channels at most; further ones are silenced rather than passed on
    // unprocessed.
    for (int c = activeChannels; c < numChannels; ++c)
        buffer.clear (c, 0, numSamples);

    tamerDetectDb = tamerDetect;
    compReductionDb = compressor.takeReductionDb();
    gateMeterDb = gate.takeMeterDb();
}
