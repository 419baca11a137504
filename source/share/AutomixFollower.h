#pragma once

#include <cstdint>

// Finds, once per block, the slot of an outside automix program's mic table that describes this
// track (by the host's channel identity, else by an audio fingerprint confirmed over three
// blocks) and takes its gain as the weight for the compressor and the body stage.
class AutomixFollower
{
public:
    enum Status { off = 0, byChannel = 1, byFingerprint = 2, searching = 3 };

    struct Result
    {
        float weight = 1.0f;    // the slot's gain, 0..1; 1 when nothing is applied
        float weightNow = 1.0f; // the weight the compressor takes: 1 while it is bypassed
        int delay = 0;          // the slot's timing in samples
        int status = off;
    };

    // table: the mapped mic table or null; firstChannel: the block's first input channel as it
    // arrived (null without channels); nowMs: the shared millisecond clock.
    Result follow (uint8_t* table, bool syncOn, bool compressorOn, uint32_t channelId, const float* firstChannel,
                   int numSamples, uint32_t nowMs) noexcept;

    // The fingerprint both sides compute: FNV-1a over the bit patterns of about 24 samples of
    // the block; 0 for silence (never matched), never 0 otherwise.
    static uint32_t fingerprint (const float* x, int n) noexcept;

private:
    Result apply (uint8_t* table, int slot, bool compressorOn, int status, uint32_t nowMs) noexcept;

    int matchedSlot = -1, candidateSlot = -1, confirmCount = 0, mismatchCount = 0;
};
