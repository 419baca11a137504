#pragma once

#include "dsp/Biquad.h"

#include <cmath>
#include <complex>

// Magnitude of a cascade of sections at f, evaluated from the stored coefficients.
inline double responseDb (const kel::Biquad* s, int n, double f, double rate)
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * M_PI * f / rate);
    std::complex<double> h = 1.0;
    for (int k = 0; k < n; ++k)
        h *= ((double) s[k].b0 + (double) s[k].b1 * z1 + (double) s[k].b2 * z1 * z1)
             / (1.0 + (double) s[k].a1 * z1 + (double) s[k].a2 * z1 * z1);
    return 20.0 * std::log10 (std::abs (h));
}

// Gain of a steady sine through a process(float) callable, measured after it has settled.
template <typename Process>
double measuredGainDb (Process&& process, double f, double rate, int settle, int measure)
{
    double inSum = 0.0, outSum = 0.0;
    for (int i = 0; i < settle + measure; ++i)
    {
        const float x = (float) std::sin (2.0 * M_PI * f * i / rate);
        const float y = process (x);
        if (i >= settle)
        {
            inSum += (double) x * x;
            outSum += (double) y * y;
        }
    }
    return 10.0 * std::log10 (outSum / inSum);
}
