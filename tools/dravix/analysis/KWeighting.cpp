/*
 * Weights audio with two filters and measures gated loudness from the resulting power. KWeighting
 * writes one power per sample, summed over the channels; GatedLoudness averages powers over 100 ms
 * steps and joins them into overlapping blocks for the final figure. Both carry their state from
 * call to call, so a stream may come in pieces of any length but must come in order.
 */
#include "analysis/KWeighting.h"

#include <cmath>

// The coefficients are worked out from the rate, so that the filters keep their shape at rates
// other than 48 kHz.
KWeighting::KWeighting (int channels, double rate) : states ((size_t) channels)
{
    {
        const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan (M_PI * f0 / rate), vh = std::pow (10.0, gainDb / 20.0), vb = std::pow (vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        shelf = { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
                  (1.0 - k / q + k * k) / a0 };
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan (M_PI * f0 / rate);
        const double a0 = 1.0 + k / q + k * k;
        // The first three values are not divided by a0. process() has them written out as 1, -2
        // and 1, so changing them here alone would have no effect there.
        highPass = { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
    }
}

void KWeighting::process (const juce::AudioBuffer<float>& buffer, int start, int count, float* power)
{
    // Two channels side by side in one register: their filters are the same, and each lane
    // works out what it would alone.
    using Double2 = double __attribute__ ((vector_size (16)));
    std::fill (power, power + count, 0.0f);
    for (size_t c = 0; c < states.size(); c += 2)
    {
        const bool pair = c + 1 < states.size();
        auto& first = states[c];
        // An odd last channel fills both lanes, and the second lane's result is then dropped.
        auto& second = states[pair ? c + 1 : c];
        const float* x0 = buffer.getReadPointer ((int) c, start);
        const float* x1 = pair ? buffer.getReadPointer ((int) c + 1, start) : x0;
        Double2 z1 { first.z1, second.z1 }, z2 { first.z2, second.z2 }, w1 { first.w1, second.w1 }, w2 { first.w2, second.w2 };
        for (int i = 0; i < count; ++i)
        {
            // Both stages in direct form II.
            const Double2 x { x0[i], x1[i] };
            const Double2 w = x - shelf.a1 * z1 - shelf.a2 * z2;
            const Double2 y = shelf.b0 * w + shelf.b1 * z1 + shelf.b2 * z2;
            z2 = z1;
            z1 = w;
            const Double2 v = y - highPass.a1 * w1 - highPass.a2 * w2;
            const Double2 out = v - 2.0 * w1 + w2;
            w2 = w1;
            w1 = v;
            const Double2 squared = out * out;
            power[i] += (float) squared[0];
            if (pair)
                power[i] += (float) squared[1];
        }
        first = { z1[0], z2[0], w1[0], w2[0] };
        if (pair)
            second = { z1[1], z2[1], w1[1], w2[1] };
    }
}

// At 44100 Hz a step is 4410 samples. The minimum of 1 matters: with a length of 0, add() would
// never get through its input.
GatedLoudness::GatedLoudness (double rate) : stepLength (std::max (1, (int) std::lround (rate * 0.1)))
{
}

void GatedLoudness::add (const float* powers, int count) noexcept
{
    while (count > 0)
    {
        // Never crosses a step's end: with 4800 to a step and 4700 already in, 300 powers are
        // taken as 100, which close the step, and 200 for the next.
        const int n = std::min (count, stepLength - inStep);
        // Eight sums side by side, which the compiler keeps in vector registers.
        double lanes[8] = {};
        int i = 0;
        for (; i + 8 <= n; i += 8)
            for (int k = 0; k < 8; ++k)
                lanes[k] += powers[i + k];
        for (; i < n; ++i)
            stepSum += powers[i];
        for (const double lane : lanes)
            stepSum += lane;
        powers += n;
        count -= n;
        if ((inStep += n) == stepLength)
            closeStep();
    }
}

void GatedLoudness::closeStep()
{
    steps.push_back (stepSum / stepLength);
    stepSum = 0.0;
    inStep = 0;
}

// Four steps make a 400 ms block, and a new block starts at every step, so 10 steps give 7 blocks.
// Fewer than 4 give none, and the result is minus infinity. A step still open is left out.
double GatedLoudness::integratedLufs() const
{
    const auto lufs = [] (double meanPower) { return -0.691 + 10.0 * std::log10 (meanPower); };
    std::vector<double> blocks;
    for (size_t i = 3; i < steps.size(); ++i)
        blocks.push_back ((steps[i - 3] + steps[i - 2] + steps[i - 1] + steps[i]) / 4.0);

    double sum = 0.0;
    int counted = 0;
    for (const double b : blocks)
        if (b > 0.0 && lufs (b) > -70.0)
        {
            sum += b;
            ++counted;
        }
    if (counted == 0)
        return -HUGE_VAL;
    // The gate lies 10 below the loudness of the mean power, not below the mean of the loudnesses.
    // With as many blocks at -20 as at -40, the mean is about -22.97 and the gate -32.97, so only
    // the -20 blocks count.
    const double relativeGate = lufs (sum / counted) - 10.0;
    sum = 0.0;
    counted = 0;
    for (const double b : blocks)
        if (b > 0.0 && lufs (b) > -70.0 && lufs (b) > relativeGate)
        {
            sum += b;
            ++counted;
        }
    return counted == 0 ? -HUGE_VAL : lufs (sum / counted);
}
