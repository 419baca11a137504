/*
 * Turns the band parameters into response curves and the audio in the scope's rings into smoothed
 * spectrum traces, and decides when the graph must be painted again. Pixel mappings all start from
 * plot(), so drawing, hit tests and dragging agree on where a frequency or gain lies. Each tick
 * settles selection and solo against the parameters, then, if the graph is showing, compute()
 * updates the traces and compares them and a hash of the other drawn state with the last painted
 * values. Curves are designed afresh from the current parameters on every request.
 */
#include "eqeditor/FreeEqGraph.h"
#include "Parameters.h"
#include "editor/Palette.h"
#include "eq/FreeEq.h"

#include <complex>

namespace kel
{
namespace
{
// In the order of the Setting enum, which indexes this table in the constructor; the two must
// change together.
const char* const settingSuffixes[] = { "on", "f", "g", "q", "byp", "t", "st" };
// Must stay the natural logarithm of spanRatio, or xForFrequency and frequencyAtX stop being
// inverses.
constexpr double logSpan = 6.5022902;           // ln (20000 / 30)
constexpr double spanRatio = 666.6666666666666; // 20000 / 30
} // namespace

// Every band's sections for one response line, designed once and evaluated at many frequencies.
struct FreeEqGraph::Designed
{
    // Only the first count[b] sections of a band are valid; a count of zero leaves the band out of
    // the sum.
    std::array<std::array<Biquad, FreeEq::maxSections>, numBands> sections;
    std::array<int, numBands> count {};
    double sampleRate = 48000.0;

    double at (double hz) const
    {
        // Angle per sample in radians: 12 kHz at 48 kHz gives pi / 2.
        const double w = juce::MathConstants<double>::twoPi * hz / sampleRate;
        // One and two samples of delay on the unit circle, where a filter's steady response is
        // read.
        const std::complex<double> z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
        double db = 0.0;
        for (size_t b = 0; b < numBands; ++b)
            for (int s = 0; s < count[b]; ++s)
            {
                const auto& c = sections[b][(size_t) s];
                // The leading denominator coefficient is taken as 1, so the sections must come
                // normalised.
                const auto h = ((double) c.b0 + (double) c.b1 * z1 + (double) c.b2 * z2) / (1.0 + (double) c.a1 * z1 + (double) c.a2 * z2);
                // Sections in series multiply, so their decibels add. The small constant keeps the
                // logarithm finite at an exact zero, flooring a section at -240 dB.
                db += 20.0 * std::log10 (std::abs (h) + 1.0e-12);
            }
        return db;
    }
};

FreeEqGraph::FreeEqGraph (juce::AudioProcessorValueTreeState& parameters, Scope& analyserData,
                          std::function<double()> rate, juce::String idPrefix)
    : tree (parameters), scope (analyserData), sampleRate (std::move (rate)), prefix (std::move (idPrefix)),
      window ((size_t) fftSize)
{
    for (int band = 0; band < numBands; ++band)
        for (int s = 0; s < numSettings; ++s)
        {
            // A parameter the tree lacks leaves a null entry, which value() reads as zero and the
            // write methods skip. Only parameters that exist are handed to the undo history.
            auto* p = tree.getParameter (FreeEq::pid (band, settingSuffixes[s], prefix));
            params[(size_t) band][(size_t) s] = p;
            if (p != nullptr)
                undo.ids.add (p->getParameterID());
        }

    // A Hann window, dividing by fftSize rather than fftSize - 1 so that it is periodic over the
    // transform.
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / fftSize));
    for (auto& s : spectra)
        s.fill (-120.0f);
    // Starts equal to the traces, so that tracesMoved() reports only real movement.
    paintedSpectra = spectra;
    // Slot 16 holds the grabbed band's starting frequency, by which a group drag divides. Slots 0
    // to 7 hold each band's frequency, 8 to 15 its gain and 17 the grabbed band's gain.
    dragStart[16] = 1000.0f;

    undoButton.setColour (juce::TextButton::buttonColourId, kPanel);
    undoButton.setColour (juce::TextButton::textColourOffId, kCream.withAlpha ((juce::uint8) 0xBF));
    undoButton.setTooltip ("Undo the last change made in this EQ graph");
    undoButton.onClick = [this] {
        if (undo.undo (tree))
        {
            // Makes the next wheel move count as a new burst, which takes its own undo step
            // instead of joining the one just undone.
            lastWheelMs = 0;
            repaint();
        }
    };
    addAndMakeVisible (undoButton);

    bypassButton.setColour (juce::TextButton::buttonColourId, kPanel);
    bypassButton.setColour (juce::TextButton::buttonOnColourId, kBlue);
    bypassButton.setColour (juce::TextButton::textColourOffId, kCream.withAlpha ((juce::uint8) 0xBF));
    bypassButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    bypassButton.setClickingTogglesState (true);
    // Without a bypass parameter the button is neither attached nor shown, and its toggle state
    // stays off.
    if (tree.getParameter (prefix + "byp") != nullptr)
    {
        bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, prefix + "byp", bypassButton);
        bypassButton.onStateChange = [this] { repaint(); };
        addAndMakeVisible (bypassButton);
    }

    // It fills its whole area itself, so nothing beneath is drawn again with each analyser frame.
    setOpaque (true);
    setWantsKeyboardFocus (true);
}

FreeEqGraph::~FreeEqGraph()
{
    // The solo lives in an atomic outside this object, so a band left soloed would outlast the
    // graph. What soloBand points to must therefore still exist here.
    setSolo (-1);
}

float FreeEqGraph::value (int band, Setting s) const
{
    // Zero for a missing parameter reads as off, not bypassed, type 0 and stereo placement.
    auto* p = param (band, s);
    return p != nullptr ? p->convertFrom0to1 (p->getValue()) : 0.0f;
}

void FreeEqGraph::write (int band, Setting s, float realValue)
{
    // Sends no gesture of its own, for use within a drag or while setting up a band.
    if (auto* p = param (band, s))
        p->setValueNotifyingHost (p->convertTo0to1 (realValue));
}

void FreeEqGraph::writeAsGesture (int band, Setting s, float realValue)
{
    if (auto* p = param (band, s))
        setAsGesture (*p, p->convertTo0to1 (realValue));
}

void FreeEqGraph::set (int band, const char* suffix, float realValue)
{
    if (auto* p = tree.getParameter (FreeEq::pid (band, suffix, prefix)))
        p->setValueNotifyingHost (p->convertTo0to1 (realValue));
}

int FreeEqGraph::placementOf (int band) const
{
    // Rounded and limited to 0..4, so the result can index the five-entry tables and
    // placementsInUse().
    return hasPlacement (band) ? juce::jlimit (0, 4, juce::roundToInt (value (band, placementSetting))) : 0;
}

const char* FreeEqGraph::placeName (int placement)
{
    static const char* const names[] = { "Stereo", "Mid", "Side", "Left", "Right" };
    return names[juce::jlimit (0, 4, placement)];
}

juce::Colour FreeEqGraph::placeColour (int placement)
{
    static const juce::uint32 colours[] = { 0xFFF7ECD2, 0xFF6FB8FF, 0xFFFF6FB5, 0xFFFFD166, 0xFF7EE081 };
    return juce::Colour (colours[juce::jlimit (0, 4, placement)]);
}

juce::Rectangle<float> FreeEqGraph::plot() const
{
    // Fixed margins leave room for labels: a component of 850 by 250 gives a plot at (46, 16) of
    // 780 by 186. The hit tests repeat the 46 and 16 as literals, so a change to these margins
    // must be made there too. Each step is held at zero or more, so a tiny component yields an
    // empty plot and not a negative one.
    auto r = getLocalBounds().toFloat();
    const auto clampSize = [] (juce::Rectangle<float> a) {
        return a.withSize (std::max (a.getWidth(), 0.0f), std::max (a.getHeight(), 0.0f));
    };
    r = clampSize ({ r.getX() + 10.0f, r.getY() + 4.0f, r.getWidth() - 20.0f, r.getHeight() - 8.0f });
    r = clampSize ({ r.getX() + 36.0f, r.getY(), r.getWidth() - 36.0f, r.getHeight() });
    r = clampSize ({ r.getX(), r.getY() + 12.0f, r.getWidth(), r.getHeight() - 12.0f });
    r = clampSize (r.withWidth (r.getWidth() - 14.0f));
    r = clampSize (r.withHeight (r.getHeight() - 44.0f));
    return r;
}

float FreeEqGraph::xForFrequency (double hz) const
{
    const auto p = plot();
    if (hz < 30.0)
        return p.getX();
    // Equal ratios take equal widths: about 775 Hz, the geometric middle of 30 and 20000, lands
    // halfway. Frequencies outside the range stick to the edges.
    return p.getX() + p.getWidth() * (float) (std::log (std::min (hz, 20000.0) / 30.0) / logSpan);
}

double FreeEqGraph::frequencyAtX (float x) const
{
    const auto p = plot();
    // A plot of no width answers 30 Hz instead of dividing by zero.
    const double t = p.getWidth() > 0.0f ? juce::jlimit (0.0, 1.0, (double) (x - p.getX()) / p.getWidth()) : 0.0;
    return 30.0 * std::pow (spanRatio, t);
}

float FreeEqGraph::yForGain (double db) const
{
    const auto p = plot();
    // The scale runs from +18 dB at the top to -18 dB at the bottom; +9 dB gives 9 / 36, a quarter
    // of the way down.
    return p.getY() + p.getHeight() * (float) juce::jlimit (0.0, 1.0, (18.0 - db) / 36.0);
}

float FreeEqGraph::gainAtY (float y) const
{
    const auto p = plot();
    if (p.getHeight() <= 0.0f)
        return 0.0f;
    return juce::jlimit (-18.0f, 18.0f, 18.0f - (y - p.getY()) * 36.0f / p.getHeight());
}

double FreeEqGraph::pointFrequency (int i)
{
    // The first point is exactly 30 Hz and the last, index 299, is 20 kHz, evenly spaced in
    // logarithm between.
    return 30.0 * std::pow (spanRatio, i / (double) (numPoints - 1));
}

juce::Point<float> FreeEqGraph::centre (int band) const
{
    // Cut bands sit on the 0 dB line whatever their gain parameter holds.
    const double db = isCut (typeOf (band)) ? 0.0 : value (band, gain);
    return { xForFrequency (value (band, freq)), yForGain (db) };
}

FreeEqGraph::Designed FreeEqGraph::designBands (bool atFullRange, int placement) const
{
    // Collects the filters behind one line. A placement of -1 takes every active band; 0 to 4
    // takes the stereo bands plus those of that placement, so the Mid line includes what stereo
    // bands do to it as well.
    Designed d;
    d.sampleRate = sampleRate ? sampleRate() : 48000.0;
    // Written as a negated comparison so that NaN falls back to 48 kHz along with zero and
    // negative rates.
    if (! (d.sampleRate > 0.0))
        d.sampleRate = 48000.0;
    for (int band = 0; band < numBands; ++band)
    {
        if (! isOn (band) || isBypassed (band))
            continue;
        if (placement >= 0 && hasPlacement (band))
        {
            const int st = juce::roundToInt (value (band, placementSetting));
            // Stereo bands, at 0, pass for every placement. Values above 4 count as 4, as in
            // placementOf().
            if (st > 0 && std::min (st, 4) != placement)
                continue;
        }
        const int t = typeOf (band);
        const float range = dynRange && ! isCut (t) ? dynRange (band) : 0.0f;
        // At full range the whole dynamic range is added to the static gain; otherwise the live
        // gain is, and only for a band whose range is not zero. Cuts get neither.
        const float offset = atFullRange ? range : (range != 0.0f && liveDynGain ? liveDynGain (band) : 0.0f);
        const float g = value (band, gain) + offset;
        // A band within 0.02 dB of flat keeps a count of zero and costs nothing to evaluate. Cuts
        // are designed whatever their gain.
        if (std::abs (g) > 0.02f || isCut (t))
            d.count[(size_t) band] = FreeEq::design (d.sections[(size_t) band].data(), t, d.sampleRate, value (band, freq),
                                                     value (band, q), g);
    }
    return d;
}

double FreeEqGraph::curveDb (double frequencyHz, bool atFullRange, int placement) const
{
    return designBands (atFullRange, placement).at (frequencyHz);
}

std::array<float, FreeEqGraph::numPoints> FreeEqGraph::responseLine (bool atFullRange, int placement) const
{
    // One design serves all 300 points; calling curveDb() for each would design every band 300
    // times.
    const auto designed = designBands (atFullRange, placement);
    std::array<float, numPoints> line;
    for (int i = 0; i < numPoints; ++i)
        line[(size_t) i] = (float) designed.at (pointFrequency (i));
    return line;
}

std::array<bool, 5> FreeEqGraph::placementsInUse() const
{
    // Slot 0 also stands for bands that have no placement parameter.
    std::array<bool, 5> used {};
    for (int band = 0; band < numBands; ++band)
        if (isOn (band) && ! isBypassed (band))
            used[(size_t) placementOf (band)] = true;
    return used;
}

int FreeEqGraph::lineAt (juce::Point<float> p) const
{
    const auto used = placementsInUse();
    const bool multi = used[1] || used[2] || used[3] || used[4];
    const double f = frequencyAtX (p.x);
    const float y0 = yForGain (curveDb (f, false, multi ? 0 : -1));
    const float d0 = std::abs (y0 - p.y);
    // Returns the placement of the line within 12 pixels of the point, or -1. The stereo line is
    // the first candidate.
    int result = d0 <= 12.0f ? 0 : -1;
    float best = std::min (d0, 12.0f);
    if (! multi || bypassButton.getToggleState())
        return result;

    for (int k = 1; k <= 4; ++k)
    {
        if (! used[(size_t) k])
            continue;
        const float yk = yForGain (curveDb (f, false, k));
        // A line less than 8 pixels from the stereo line is too close to tell apart, so the stereo
        // line keeps the hit.
        if (std::abs (yk - y0) < 8.0f)
            continue;
        const float dk = std::abs (yk - p.y);
        if (dk < best - 0.5f)
        {
            best = dk;
            result = k;
        }
    }
    return result;
}

void FreeEqGraph::remove (int band)
{
    // Switched off first, so the resets that follow act on a band no longer in use. Frequency and
    // Q keep their values.
    writeAsGesture (band, on, 0.0f);
    write (band, gain, 0.0f);
    write (band, byp, 0.0f);
    write (band, type, 0.0f);
    write (band, placementSetting, 0.0f);
    if (hot == band)
        hot = -1;
}

void FreeEqGraph::removeWithGroup (int band)
{
    if ((groupMask >> band) & 1u)
    {
        // Members already switched off are passed over. The mask is cleared afterwards, so it
        // cannot select bands later added in the same slots.
        for (int i = 0; i < numBands; ++i)
            if (((groupMask >> i) & 1u) && isOn (i))
                remove (i);
        groupMask = 0;
    }
    else
        remove (band);
}

void FreeEqGraph::setSolo (int band)
{
    if (soloBand != nullptr)
        soloBand->store (band);
}

void FreeEqGraph::transform (int ring, std::array<float, numPoints>& into)
{
    // Silence has no spectrum to find: every bin is zero, and the levels are those of the last
    // silence, if that was what the ring held before. The audio side knows a ring of silence
    // without anyone reading it.
    const auto r = (size_t) ring;
    const bool knownSilent = scope.silent (r);
    if (knownSilent && levelsSilent[r])
        return;
    const int start = scope.writeIndex.load (std::memory_order_acquire);
    float* time = fft.time();
    float loudest = 0.0f;
    if (! knownSilent)
        for (int i = 0; i < fftSize; ++i)
        {
            // Peak is taken after windowing, so it is zero exactly when the transform's input is.
            time[i] = scope.sample (r, start + i) * window[(size_t) i];
            loudest = std::max (loudest, std::abs (time[i]));
        }
    if (loudest > 0.0f)
        fft.forward();
    else if (levelsSilent[r])
        return;
    else
        std::fill (fft.bins(), fft.bins() + fftSize / 2 + 1, std::complex<float>());
    // Remembered so that later silent passes can return early with the levels already in place.
    levelsSilent[r] = loudest == 0.0f;

    double rate = sampleRate ? sampleRate() : 48000.0;
    if (! (rate > 0.0))
        rate = 48000.0;
    // About 5.86 Hz at 48 kHz with 8192 samples.
    const double binWidth = rate / fftSize;
    const auto* bins = fft.bins();
    const auto power = [bins] (int k) { return (double) std::norm (bins[k]); };
    for (int i = 0; i < numPoints; ++i)
    {
        const double fi = pointFrequency (i);
        const double c = fi / binWidth, lo = c / 1.03, hi = c * 1.03;
        double p = 0.0;
        // Each point covers 3 percent either side. At low frequencies that is under 1.5 bins,
        // below roughly 149 Hz at 48 kHz, so the power is interpolated between two neighbours
        // instead of showing steps.
        if (hi - lo < 1.5)
        {
            // Skips the DC bin and stops early enough that k + 1 is still a valid bin.
            const int k = juce::jlimit (1, fftSize / 2 - 2, (int) std::floor (c));
            p = power (k) + (power (k + 1) - power (k)) * juce::jlimit (0.0, 1.0, c - k);
        }
        else
        {
            // Averages the power of every bin touched: 1 kHz at 48 kHz sits at bin 170.7, so bins
            // 165 to 176 are used, twelve in all.
            const int a = juce::jlimit (1, fftSize / 2 - 1, (int) std::floor (lo));
            const int b = juce::jlimit (a, fftSize / 2 - 1, (int) std::ceil (hi));
            for (int k = a; k <= b; ++k)
                p += power (k);
            p /= (b - a + 1);
        }
        // The factor 4 / fftSize undoes the Hann window's halving and the split into two spectral
        // halves, and 1.0e-9 floors silence at -180 dB before tilt. The tilt adds 3 dB per octave
        // around 1 kHz, +3 at 2 kHz and -3 at 500 Hz, so pink noise looks level.
        into[(size_t) i] = (float) (20.0 * std::log10 (std::sqrt (p) * 4.0 / fftSize + 1.0e-9) + 3.0 * std::log2 (fi / 1000.0));
    }
}

void FreeEqGraph::analyse (int ring, std::array<float, numPoints>& into)
{
    const auto r = (size_t) ring;
    // Read before the transform, so a block that arrives during it changes the count and triggers
    // a new transform next time.
    const unsigned blocks = scope.blocks.load (std::memory_order_acquire);
    if (! levelsValid[r] || blocks != levelsAt[r])
    {
        transform (ring, levels[r]);
        levelsAt[r] = blocks;
        levelsValid[r] = true;
    }
    for (int i = 0; i < numPoints; ++i)
    {
        const float level = levels[r][(size_t) i];
        auto& s = into[(size_t) i];
        // Rises fast and falls slowly: from -60 towards -20 dB one call reaches -36, while from
        // -20 towards -60 it reaches only -27.2. This runs on every call, even without new audio,
        // so traces go on settling; the speed depends on the tick rate.
        s += (level - s) * (level > s ? 0.6f : 0.18f);
    }
}

void FreeEqGraph::compute()
{
    analyse (0, spectra[0]);
    if (! overlays.empty())
    {
        // Ring and trace numbers cross over here: ring 2 feeds trace 1 and ring 1 feeds trace 2.
        analyse (2, spectra[1]);
        analyse (1, spectra[2]);
    }
    if (tracesMoved() || drawnState() != paintedState)
        repaint();
}

// A twentieth of a decibel is about a tenth of a pixel on the analyser's scale.
bool FreeEqGraph::tracesMoved() const
{
    // Measured against the last painted traces, not the last tick, so a slow drift adds up until
    // it is drawn.
    for (size_t t = 0; t < spectra.size(); ++t)
        for (size_t i = 0; i < (size_t) numPoints; ++i)
            if (std::abs (spectra[t][i] - paintedSpectra[t][i]) > 0.05f)
                return true;
    return false;
}

// Everything other than the traces that the painting reads and that can change without this
// component hearing of it: the bands' settings (automation, another program, the undo
// history), the live gains of the dynamic bands, the overlays, the solo and the rate.
juce::uint64 FreeEqGraph::drawnState() const
{
    juce::uint64 hash = 14695981039346656037ull;
    const auto mix = [&hash] (const void* data, size_t size) {
        for (size_t i = 0; i < size; ++i)
        {
            // Each byte changes the running value before the multiplication, so the order of the
            // mixed values counts too.
            hash ^= static_cast<const unsigned char*> (data)[i];
            hash *= 1099511628211ull;
        }
    };
    const auto mixFloat = [&mix] (float v) { mix (&v, sizeof v); };
    for (int band = 0; band < numBands; ++band)
    {
        // A missing parameter mixes in -1, outside the normalised range of 0 to 1.
        for (auto* p : params[(size_t) band])
            mixFloat (p != nullptr ? p->getValue() : -1.0f);
        // Rounded to hundredths, so that smaller flutter in the live gain does not cause repaints.
        if (liveDynGain && dynRange && dynRange (band) != 0.0f)
            mixFloat (std::round (liveDynGain (band) * 100.0f));
    }
    for (const auto& overlay : overlays)
    {
        const bool active = overlay.active && overlay.active();
        mix (&active, sizeof active);
        if (active && overlay.label)
        {
            // Kept in a local so the UTF-8 pointer stays valid while it is hashed.
            const auto label = overlay.label();
            mix (label.toRawUTF8(), label.getNumBytesAsUTF8());
        }
    }
    const int soloed = solo();
    mix (&soloed, sizeof soloed);
    mixFloat ((float) (sampleRate ? sampleRate() : 0.0));
    return hash;
}

void FreeEqGraph::tick()
{
    // Selection follows the grabbed handle here and not in mouseDown, so onSelect is called from
    // the tick. A selected band that was switched off, by undo or the host for instance, is
    // deselected and reported as -1.
    if (grabbed >= 0 && grabbed != selected)
    {
        selected = grabbed;
        if (onSelect)
            onSelect (selected);
    }
    else if (grabbed < 0 && selected >= 0 && ! isOn (selected))
    {
        selected = -1;
        if (onSelect)
            onSelect (-1);
    }

    // Ends a held solo even if no mouseUp reached this component.
    if (soloHeld && ! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
    {
        setSolo (-1);
        soloHeld = false;
    }
    // A band switched off while soloed gives up the solo.
    if (const int s = solo(); s >= 0 && s < numBands && ! isOn (s))
        setSolo (-1);

    const bool canUndo = undo.canUndo (tree);
    undoButton.setEnabled (canUndo);
    undoButton.setAlpha (canUndo ? 1.0f : 0.4f);

    if (showing())
        compute();
}

// Whether the window is minimised is a round trip to the window server, too dear for every tick:
// it is asked four times a second, and again at once when this graph is shown or hidden.
bool FreeEqGraph::showing()
{
    const auto now = juce::Time::getMillisecondCounter();
    // Unsigned subtraction keeps the interval right when the millisecond counter wraps round.
    if (! showingKnown || now - showingAskedMs >= 250)
    {
        showingKnown = true;
        showingAskedMs = now;
        wasShowing = isShowing();
    }
    return wasShowing;
}
} // namespace kel
