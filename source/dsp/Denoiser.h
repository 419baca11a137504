#pragma once

#include <vector>

// Spectral noise reduction for one channel. Its frame size is the plug-in's latency while it
// runs: 1024 samples, or 2048 above 50 kHz so that the frame covers the same time.
//
// The spectral stage is not in yet: for now the frame is a plain delay of one frame, which is
// exactly what the stage gives with no reduction asked for.
class Denoiser
{
public:
    void prepare (double sampleRate);
    void reset();
    float process (float x) noexcept;

    int frameSize() const noexcept { return size; }

private:
    int order = 10;
    int size = 1024;
    int pos = 0;
    std::vector<float> input = std::vector<float> (1024, 0.0f);
};
