#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace kel
{
// A linear ramp towards a target set once per block; the last step lands exactly on the target.
class LinearSmoother
{
public:
    void reset (double sampleRate, double rampSeconds) noexcept
    {
        rampSteps = (int) std::floor (rampSeconds * sampleRate);
        remaining = 0;
    }

    void setCurrentAndTarget (float value) noexcept
    {
        current = target = value;
        remaining = 0;
    }

    void setTarget (float value) noexcept
    {
        const float tolerance = std::max (std::abs (target) * 0x1p-23f, std::numeric_limits<float>::min());
        if (std::abs (value - target) <= tolerance)
            return;

        target = value;
        if (rampSteps <= 0)
        {
            current = target;
            remaining = 0;
            return;
        }
        remaining = rampSteps;
        step = (target - current) / (float) remaining;
    }

    float next() noexcept
    {
        if (remaining <= 0)
            return target;

        if (--remaining == 0)
            current = target;
        else
            current += step;
        return current;
    }

    // The next n values; a smoother at its target fills them without stepping.
    void next (float* out, int n) noexcept
    {
        if (remaining <= 0)
        {
            std::fill (out, out + n, target);
            return;
        }
        for (int i = 0; i < n; ++i)
            out[i] = next();
    }

private:
    float current = 0.0f, target = 0.0f, step = 0.0f;
    int rampSteps = 0, remaining = 0;
};
} // namespace kel
