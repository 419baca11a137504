#pragma once

#include <vector>

// The gate's and the compressor's deepest gain reduction over each stretch of a render, in dB,
// kept per window of the loudness meter's length so that they line up with its levels.
class ReductionTrace
{
public:
    explicit ReductionTrace (int windowLength) : window (windowLength) {}

    void add (float gateDb, float compressorDb, int count);

    const std::vector<float>& gate() const { return gateDb; }
    const std::vector<float>& compressor() const { return compressorDb; }

private:
    int window, filled = 0;
    float gateMax = 0.0f, compressorMax = 0.0f;
    std::vector<float> gateDb, compressorDb;
};
