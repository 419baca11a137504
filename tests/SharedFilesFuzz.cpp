// Feeds arbitrary bytes as the two shared files to an instance that claims a slot, names itself,
// ticks (equaliser exchange and spectrum), follows the mic table and runs blocks. Whatever the
// files hold, nothing may crash, the audio stays finite and every parameter stays in its range.
//
// Input: 8 control bytes (a host channel identity, the mic slot that is given the fingerprint of
// the blocks, so that a fingerprint match is reachable), then the spectrum store and the mic
// table, zero-filled where the input ends. The times in the files are read as ages: a stored 0
// is a heartbeat of this very moment, so that live slots are easy to reach.
#include "Processor/VelmoraProcessor.h"
#include "share/AutomixFollower.h"
#include "share/SharedTables.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
juce::ScopedJuceInitialiser_GUI* framework = nullptr;
VelmoraProcessor* processor = nullptr;
kel::SpectrumShare* other = nullptr;
juce::AudioBuffer<float>* buffer = nullptr;

constexpr size_t controlBytes = 8, slotSize = kel::SpectrumShare::slotSize;

uint32_t& u32 (uint8_t* p) { return *reinterpret_cast<uint32_t*> (p); }

// The same block every time, so that a fingerprint given to a mic slot is confirmed over blocks.
void fill()
{
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < buffer->getNumSamples(); ++i)
            buffer->setSample (c, i, 0.25f * (float) std::sin (0.05 * i + c));
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // A folder of this run's own, so that no real store is touched.
    const char* base = std::getenv ("TMPDIR");
    static std::string dir = std::string (base != nullptr && base[0] == '/' ? base : "/tmp") + "/dravix-fuzz-XXXXXX";
    if (mkdtemp (dir.data()) == nullptr || setenv ("TMPDIR", dir.c_str(), 1) != 0)
        std::abort();

    framework = new juce::ScopedJuceInitialiser_GUI(); // these live for the whole run
    processor = new VelmoraProcessor();
    if (kel::spectraTable() == nullptr || kel::micTable() == nullptr)
        std::abort();
    processor->prepareToPlay (48000.0, 64);
    processor->apvts.getParameter ("amx")->setValueNotifyingHost (0.0f); // automix sync on
    other = new kel::SpectrumShare ("Dravix", &processor->scope, kel::spectraTable());
    buffer = new juce::AudioBuffer<float> (2, 64);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    uint8_t control[controlBytes] = {};
    std::memcpy (control, data, std::min (size, controlBytes));
    const auto* files = data + std::min (size, controlBytes);
    const size_t fileBytes = size - std::min (size, controlBytes);

    auto* store = kel::spectraTable();
    auto* mics = kel::micTable();
    std::memset (store, 0, kel::spectraTableSize);
    std::memset (mics, 0, kel::micTableSize);
    std::memcpy (store, files, std::min (fileBytes, kel::spectraTableSize));
    if (fileBytes > kel::spectraTableSize)
        std::memcpy (mics, files + kel::spectraTableSize, std::min (fileBytes - kel::spectraTableSize, kel::micTableSize));

    const uint32_t now = juce::Time::getMillisecondCounter();
    u32 (store) = now - u32 (store);
    for (size_t i = 0; i < 48; ++i)
        u32 (store + 4 + i * slotSize + 4) = now - u32 (store + 4 + i * slotSize + 4);
    for (size_t i = 0; i < 64; ++i)
        u32 (mics + 0x300 + 4 * i) = now - u32 (mics + 0x300 + 4 * i);
    u32 (mics + 0x608) = now - u32 (mics + 0x608);

    uint32_t channel;
    std::memcpy (&channel, control, sizeof channel);
    processor->grInfo.channelHash = (int) channel;
    fill();
    if (control[4] < 64)
        u32 (mics + 0x500 + 4 * control[4]) = AutomixFollower::fingerprint (buffer->getReadPointer (0), buffer->getNumSamples());

    processor->share.tick();
    processor->followAutomixSwitch();
    other->claim();
    other->setTrackName ((control[5] & 1) != 0 ? juce::String::fromUTF8 ("Vocals \xc3\xa9") : juce::String());
    other->tick();

    juce::MidiBuffer midi;
    for (int block = 0; block < 4; ++block)
    {
        fill();
        processor->processBlock (*buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffer->getNumSamples(); ++i)
                if (! std::isfinite (buffer->getSample (c, i)))
                    std::abort();
    }

    for (auto* p : processor->getParameters())
        if (! (p->getValue() >= 0.0f && p->getValue() <= 1.0f))
            std::abort();
    return 0;
}
