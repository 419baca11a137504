/*
 * Publishes one plug-in instance in a table that other programs map too, and takes equaliser
 * settings from it. The constructor or attach() supplies the table and claims a slot; from then on
 * tick() drives the work. It first makes sure the slot is still held, then renews the heartbeat,
 * exchanges equaliser settings once prepare() has supplied a parameter tree, and writes a spectrum
 * while a viewer's heartbeat is fresh. Slot words go through atomic loads and exchanges, while
 * blocks of bytes are copied before the word that announces them.
 */
#include "share/SpectrumShare.h"
#include "dsp/Pi.h"
#include "eq/FreeEq.h"
#include "share/OutsideText.h"

#include <cmath>
#include <cstring>

namespace kel
{
namespace
{
using namespace sharedLayout::spectra;

// A slot whose heartbeat is older than this counts as abandoned and may be claimed; at exactly
// 5000 ms it is still live.
constexpr uint32_t liveMs = 5000;
// This order is also the layout of the command and state arrays: band b, setting s sits at b * 6 +
// s, so band 2's "q" is element 15.
const char* const eqSuffixes[6] = { "on", "f", "g", "q", "byp", "t" };

uint32_t* field (uint8_t* base, size_t offset) { return reinterpret_cast<uint32_t*> (base + offset); }
uint32_t load (uint8_t* base, size_t offset) { return __atomic_load_n (field (base, offset), __ATOMIC_ACQUIRE); }
void exchange (uint8_t* base, size_t offset, uint32_t value) { __atomic_exchange_n (field (base, offset), value, __ATOMIC_ACQ_REL); }
uint32_t now() { return juce::Time::getMillisecondCounter(); }
} // namespace

SpectrumShare::SpectrumShare (const juce::String& labelText, const Scope* scopeToRead, void* mappedTable)
    : scope (scopeToRead),
      label (labelText),
      ownId (juce::Random::getSystemRandom().nextInt (2147483631) + 1),
      table (static_cast<uint8_t*> (mappedTable))
{
    // Divided by the size, not size - 1: element 0 is 0 and the peak of 1 falls on element 4096.
    for (size_t i = 0; i < window.size(); ++i)
        window[i] = (float) (0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) window.size()));
    claim();
}

SpectrumShare::~SpectrumShare()
{
    // After a heartbeat gap another instance may hold the slot, and clearing its id would free a
    // slot in use.
    if (table != nullptr && slot >= 0 && load (slotBase (slot), ownerIdAt) == (uint32_t) ownId)
        exchange (slotBase (slot), ownerIdAt, 0); // free at once, without waiting out the 5 s
}

void SpectrumShare::attach (void* mappedTable)
{
    if (table != nullptr || mappedTable == nullptr)
        return;
    table = static_cast<uint8_t*> (mappedTable);
    claim();
}

uint8_t* SpectrumShare::slotBase (int index) const noexcept
{
    return table + firstSlotAt + (size_t) index * slotSize;
}

void SpectrumShare::claim()
{
    if (table == nullptr)
        return;

    const uint32_t t = now();
    int count = 0;
    // The loop goes on after a slot is taken, since the ordinal needs the live namesakes in the
    // later slots too.
    for (int i = 0; i < numSlots; ++i)
    {
        auto* base = slotBase (i);
        if (load (base, ownerIdAt) != 0 && t - load (base, heartbeatAt) <= liveMs)
        {
            // Another program's bytes, which may change while they are read: copied once, and read
            // up to the first byte that is not valid UTF-8.
            char name[nameBytes];
            std::memcpy (name, base + nameAt, nameBytes);
            if (label.isEmpty() || stringFromUtf8Prefix (name, nameBytes).contains (label))
                ++count;
        }
        else if (slot < 0)
        {
            slot = i;
            exchange (base, ownerIdAt, (uint32_t) ownId);
            exchange (base, heartbeatAt, t);
            exchange (base, spectrumTimeAt, 0);
            exchange (base, eqBandCountAt, 0);
            lastCommand = load (base, commandGenerationAt); // an old command is not ours to apply
        }
    }
    // With two live namesakes this instance becomes number 3.
    ordinal = count + 1;
    writeName();
}

void SpectrumShare::setTrackName (const juce::String& name)
{
    {
        // The inner scope ends before writeName(), which takes the same lock: a SpinLock is not
        // re-entrant, so holding it across the call would hang.
        const juce::SpinLock::ScopedLockType lock (trackNameLock);
        trackName = name;
    }
    writeName();
}

void SpectrumShare::writeName()
{
    if (table == nullptr || slot < 0)
        return;

    juce::String track;
    {
        const juce::SpinLock::ScopedLockType lock (trackNameLock);
        track = trackName;
    }
    // Track "Anna" with label "Vox" gives "Anna  (Vox)", without a track "Vox 2". Both forms carry
    // the label because claim() searches names for it.
    const auto name = track.isNotEmpty() ? track + "  (" + label + ")" : label + " " + juce::String (ordinal);
    auto* base = slotBase (slot);
    // Clearing first removes the tail of a longer old name, and copying at most nameBytes - 1
    // bytes leaves a terminating zero.
    std::memset (base + nameAt, 0, nameBytes);
    const char* text = name.toRawUTF8();
    std::memcpy (base + nameAt, text, validUtf8Prefix (text, nameBytes - 1)); // whole characters only
}

void SpectrumShare::prepare (juce::AudioProcessorValueTreeState& tree, int bands, double sampleRate)
{
    // A rate of zero would make the bin width zero in writeSpectrum(), so the last usable rate
    // stays.
    if (sampleRate > 0.0)
        rate = sampleRate;
    bandCount = bands;
    params.store (&tree, std::memory_order_release);
}

void SpectrumShare::tick()
{
    if (table == nullptr)
        return;

    // With every slot live, slot stays -1 and the claim is tried again on each tick.
    if (slot < 0 || load (slotBase (slot), ownerIdAt) != (uint32_t) ownId)
    {
        slot = -1; // taken over after a heartbeat gap
        claim();
        if (slot < 0)
            return;
    }

    const uint32_t t = now();
    auto* base = slotBase (slot);
    exchange (base, heartbeatAt, t);

    if (params.load (std::memory_order_acquire) != nullptr)
        exchangeEqualiser (base);
    else
    {
        // Commands sent before the exchange starts are not for this instance to apply later.
        lastCommand = load (base, commandGenerationAt);
        if (load (base, eqBandCountAt) != 0)
            exchange (base, eqBandCountAt, 0);
    }

    // This heartbeat lies at the table's start, outside the slots, so one viewer wakes every
    // instance. The unsigned difference stays right when the millisecond counter wraps.
    if (t - load (table, viewerHeartbeatAt) <= 2000 && scope != nullptr)
        writeSpectrum (base, t);
}

void SpectrumShare::exchangeEqualiser (uint8_t* base)
{
    // The cap keeps b * 6 + s inside eqParams and the fixed arrays below.
    const int bands = std::min (bandCount.load(), maxEqBands);
    auto* tree = params.load (std::memory_order_acquire);
    if (tree != eqParamsOf)
    {
        // Looked up once per tree: by name, 96 lookups every 50 ms were most of an idle tick.
        for (int b = 0; b < maxEqBands; ++b)
            for (int s = 0; s < 6; ++s)
                eqParams[(size_t) (b * 6 + s)] = tree->getParameter (FreeEq::pid (b, eqSuffixes[s], "fq"));
        eqParamsOf = tree;
    }

    // A peer's command: the values are outside input, so anything not finite or outside the
    // parameter's range is skipped rather than clamped into a setting nobody asked for.
    if (const uint32_t generation = load (base, commandGenerationAt); generation != lastCommand)
    {
        // Compared for inequality, so a wrapped counter still works; of several commands between
        // two ticks, the last one's values are applied.
        lastCommand = generation;
        float command[eqBytes / 4];
        // Copied once, so the value that passes the range check is the value applied.
        std::memcpy (command, base + eqCommandAt, eqBytes);
        for (int b = 0; b < bands; ++b)
            for (int s = 0; s < 6; ++s)
                if (auto* p = eqParams[(size_t) (b * 6 + s)])
                {
                    const float value = command[b * 6 + s];
                    const auto& range = p->getNormalisableRange();
                    // NaN fails both comparisons, so without isfinite it would get through.
                    if (! std::isfinite (value) || value < range.start || value > range.end)
                        continue;
                    const float normalised = p->convertTo0to1 (value);
                    if (std::abs (normalised - p->getValue()) > 1.0e-6f)
                        p->setValueNotifyingHost (normalised);
                }
    }

    // Zeroed so that unused bands and missing parameters compare equal from tick to tick.
    float state[eqBytes / 4] = {};
    for (int b = 0; b < bands; ++b)
        for (int s = 0; s < 6; ++s)
            if (auto* p = eqParams[(size_t) (b * 6 + s)])
                state[b * 6 + s] = p->convertFrom0to1 (p->getValue());

    // Unchanged settings leave the generation alone, so a peer can take a new generation as a
    // change.
    if (load (base, eqBandCountAt) == (uint32_t) bands && std::memcmp (base + eqStateAt, state, eqBytes) == 0)
        return;
    std::memcpy (base + eqStateAt, state, eqBytes);
    exchange (base, eqBandCountAt, (uint32_t) bands);
    // Raised last, after the values and the band count are in place.
    __atomic_fetch_add (field (base, eqGenerationAt), 1u, __ATOMIC_ACQ_REL);
}

void SpectrumShare::writeSpectrum (uint8_t* base, uint32_t t)
{
    constexpr int n = 8192;
    // Loaded once, so that the whole window is counted from one start even if the index moves on
    // meanwhile.
    const int start = scope->writeIndex.load (std::memory_order_acquire);
    float* time = fft.time();
    for (int i = 0; i < n; ++i)
        time[i] = scope->sample (0, start + i) * window[(size_t) i];
    fft.forward();

    const auto* bins = fft.bins();
    const auto power = [bins] (int k) {
        const double re = bins[k].real(), im = bins[k].imag();
        return re * re + im * im;
    };
    // At 48 kHz a bin is 5.86 Hz wide.
    const double binHz = rate.load() / n;

    // The 1.0e-9 added to each level below puts silence at -180 dB before the tilt instead of at
    // the logarithm of zero.
    float spectrum[spectrumPoints];
    for (int i = 0; i < spectrumPoints; ++i)
    {
        const double f = 30.0 * std::pow (666.6666666666666, i / 159.0); // 30 Hz to 20 kHz
        const double k = f / binHz, lo = k / 1.03, hi = k * 1.03;
        double p;
        if (hi - lo < 1.5)
        {
            // Low points lie closer than the bins and are interpolated: at 48 kHz, 30 Hz is k =
            // 5.12, so 12 % of the way from bin 5 to bin 6. The limit 4094 keeps b + 1 within
            // 4095.
            const int b = juce::jlimit (1, 4094, (int) std::floor (k));
            const double frac = juce::jlimit (0.0, 1.0, k - b);
            p = power (b) + (power (b + 1) - power (b)) * frac;
        }
        else
        {
            // Higher points average the bins within 3 % either side: 1 kHz at 48 kHz covers bins
            // 165 to 176.
            const int first = juce::jlimit (1, 4095, (int) std::floor (lo));
            int last = (int) std::ceil (hi) >= first ? (int) std::ceil (hi) : std::max (1, (int) std::floor (lo));
            // Points beyond the top bin, such as 20 kHz at a 32 kHz rate, read bin 4095.
            last = std::min (last, 4095);
            double sum = 0.0;
            for (int j = first; j <= last; ++j)
                sum += power (j);
            p = sum / std::max (1, last - first + 1);
        }
        // Level in dB tilted +3 dB per octave about 1 kHz, so that pink noise reads flat.
        spectrum[i] = 20.0f * std::log10 ((float) std::sqrt (p) * 4.0f / n + 1.0e-9f) + 3.0f * (float) std::log2 (f / 1000.0);
    }
    std::memcpy (base + spectrumAt, spectrum, sizeof spectrum);
    // Stamped after the points are copied; claim() sets it to 0 for a slot with no spectrum yet.
    exchange (base, spectrumTimeAt, t);
}
} // namespace kel
