#include "dsp/Denoiser.h"

#include <algorithm>

void Denoiser::prepare (double sampleRate)
{
    order = sampleRate > 50000.0 ? 11 : 10;
    size = 1 << order;
    input.assign ((size_t) size, 0.0f);
    pos = 0;
}

void Denoiser::reset()
{
    std::fill (input.begin(), input.end(), 0.0f);
    pos = 0;
}

float Denoiser::process (float x) noexcept
{
    const float y = input[(size_t) pos];
    input[(size_t) pos] = x;
    if (++pos == size)
        pos = 0;
    return y;
}
