#include "analysis/KWeighting.h"

#include <cmath>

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
        highPass = { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
    }
}

void KWeighting::process (const juce::AudioBuffer<float>& buffer, int start, int count, float* power)
{
    std::fill (power, power + count, 0.0f);
    for (size_t c = 0; c < states.size(); ++c)
    {
        const float* x = buffer.getReadPointer ((int) c, start);
        auto s = states[c];
        for (int i = 0; i < count; ++i)
        {
            // Both stages in direct form II.
            const double w = x[i] - shelf.a1 * s.z1 - shelf.a2 * s.z2;
            const double y = shelf.b0 * w + shelf.b1 * s.z1 + shelf.b2 * s.z2;
            s.z2 = s.z1;
            s.z1 = w;
            const double v = y - highPass.a1 * s.w1 - highPass.a2 * s.w2;
            const double out = v - 2.0 * s.w1 + s.w2;
            s.w2 = s.w1;
            s.w1 = v;
            power[i] += (float) (out * out);
        }
        states[c] = s;
    }
}

GatedLoudness::GatedLoudness (double rate) : stepLength (std::max (1, (int) std::lround (rate * 0.1)))
{
}

void GatedLoudness::add (const float* powers, int count) noexcept
{
    while (count > 0)
    {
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
