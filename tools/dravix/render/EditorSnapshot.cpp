#include "render/EditorSnapshot.h"
#include "cli/CommandError.h"
#include "render/AudioThread.h"
#include "Processor/VelmoraProcessor.h"
#include "editor/ScaledEditor.h"
#include "eqeditor/EqDrawer.h"

namespace EditorSnapshot
{
namespace
{
constexpr int blockSize = 512;

// Four seconds of a voiced, syllable-rate tone with a little hiss: enough to wake every meter.
juce::AudioBuffer<float> testSignal (double sampleRate)
{
    const int length = (int) (4.0 * sampleRate);
    juce::AudioBuffer<float> signal (2, length);
    juce::Random random (7);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        const double syllable = std::pow (std::max (0.0, std::sin (juce::MathConstants<double>::pi * 3.5 * t)), 2.0);
        double voice = 0.0;
        for (int h = 1; h <= 24; ++h)
            voice += std::sin (juce::MathConstants<double>::twoPi * 150.0 * h * t) / h;
        const auto sample = (float) (0.25 * syllable * voice) + 0.002f * (random.nextFloat() * 2.0f - 1.0f);
        signal.setSample (0, i, sample);
        signal.setSample (1, i, sample);
    }
    return signal;
}

void readBlock (SoundFileReader& reader, juce::AudioBuffer<float>& buffer, int n, juce::int64 pos)
{
    // A lossy stream may end a little before its estimated length: silence fills the rest.
    if (reader.read (buffer, n) < n && ! reader.lossy())
        throw CommandError (CommandError::rendering, "reading the audio failed at sample " + std::to_string (pos));
}

// The picture is placed by passes over the audio, so a stream that does not say how long it is
// is read through once to learn it.
juce::int64 lengthByReading (SoundFileReader& reader)
{
    juce::AudioBuffer<float> buffer (reader.channels(), blockSize);
    juce::int64 length = 0;
    for (int n; (n = reader.read (buffer, blockSize)) > 0;)
        length += n;
    reader.rewind();
    return length;
}

void feed (VelmoraProcessor& processor, SoundFileReader* reader, const juce::AudioBuffer<float>& signal,
           juce::int64 stop, const std::function<void (juce::int64)>& afterBlock = nullptr)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    if (reader != nullptr)
        reader->rewind();
    for (juce::int64 pos = 0; pos < stop; pos += blockSize)
    {
        const int n = (int) std::min<juce::int64> (blockSize, stop - pos);
        buffer.setSize (2, n, false, false, true);
        buffer.clear();
        if (reader != nullptr)
        {
            readBlock (*reader, buffer, n, pos);
            if (reader->channels() == 1)
                buffer.copyFrom (1, 0, buffer, 0, 0, n);
        }
        else
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, signal, c, (int) pos, n);
        processor.processBlock (buffer, midi);
        if (afterBlock)
            afterBlock (pos + n);
    }
}

// Where the audio stops: the requested time, or else the block where the processor is busiest
// (compression and harshness detection, each as a fraction of its own peak over the audio; the
// loudest block when neither ever acts), so that the picture shows the meters at work. Finding it takes
// a pass of its own; the caller starts the processor afresh afterwards.
juce::int64 stopSample (const EditorSnapshot::Request& request, VelmoraProcessor& processor, SoundFileReader* reader,
                        const juce::AudioBuffer<float>& signal, juce::int64 length, double sampleRate)
{
    if (request.at >= 0.0)
        return std::min (length, (juce::int64) (request.at * sampleRate));

    std::vector<std::pair<float, float>> activity; // compression and harshness detection after each block
    feed (processor, reader, signal, length, [&] (juce::int64) {
        activity.emplace_back (processor.compReductionDb.load(), processor.tamerDetectDb.load());
    });
    float mostReduction = 0.0f, mostDetection = 0.0f;
    for (const auto& [reduction, detection] : activity)
    {
        mostReduction = std::max (mostReduction, reduction);
        mostDetection = std::max (mostDetection, detection);
    }
    juce::int64 busiest = length;
    float busiestScore = 0.0f;
    for (size_t i = 0; i < activity.size(); ++i)
    {
        const float score = (mostReduction > 0.0f ? activity[i].first / mostReduction : 0.0f)
                            + (mostDetection > 0.0f ? activity[i].second / mostDetection : 0.0f);
        if (score > busiestScore)
        {
            busiestScore = score;
            busiest = std::min<juce::int64> (length, (juce::int64) (i + 1) * blockSize);
        }
    }
    if (busiestScore > 0.0f)
        return busiest;

    juce::AudioBuffer<float> block (2, blockSize);
    float loudestRms = -1.0f;
    if (reader != nullptr)
        reader->rewind();
    for (juce::int64 pos = 0; pos < length; pos += blockSize)
    {
        const int n = (int) std::min<juce::int64> (blockSize, length - pos);
        block.clear();
        if (reader != nullptr)
            readBlock (*reader, block, n, pos);
        const auto rms = reader != nullptr ? block.getRMSLevel (0, 0, n) : signal.getRMSLevel (0, (int) pos, n);
        if (rms > loudestRms)
        {
            loudestRms = rms;
            busiest = pos + n;
        }
    }
    return busiest;
}

} // namespace

juce::Image take (VelmoraProcessor& processor, SoundFileReader* reader, const Request& request)
{
    const double sampleRate = reader != nullptr ? reader->sampleRate() : 48000.0;
    const auto signal = request.testSignal ? testSignal (sampleRate) : juce::AudioBuffer<float>();
    const juce::int64 length = reader == nullptr ? signal.getNumSamples() : reader->lengthKnown() ? reader->frames() : lengthByReading (*reader);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    const auto stop = length > 0 ? stopSample (request, processor, reader, signal, length, sampleRate) : 0;
    processor.prepareToPlay (sampleRate, blockSize);

    if (request.drawer >= 0)
        processor.eqOpen = request.drawer == 1;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    auto* scaled = dynamic_cast<kel::ScaledEditor*> (editor.get());
    if (scaled != nullptr)
    {
        if (request.scale != 0)
            scaled->setScale ((float) request.scale / 100.0f);
        if (request.width > 0)
            scaled->getInner().setSize (request.width, request.height);
    }

    runOnAudioThread ([&] { feed (processor, reader, signal, stop); });
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    if (auto* drawer = scaled != nullptr ? dynamic_cast<kel::EqDrawer*> (&scaled->getInner()) : nullptr)
    {
        // An editor that is not on a screen gets no display frames to refresh on, so it is
        // refreshed here. The meters fall by a fifth per tick: 18 ticks, 600 ms on a screen,
        // settle them on the values the audio left to well under a pixel, so the same request
        // gives the same picture. The analyser is settled as the editor does when it opens.
        for (int i = 0; i < 18; ++i)
            drawer->refreshOffScreen();
        for (int i = 0; i < 12; ++i)
            drawer->graph.compute();
        if (request.select > 0)
        {
            drawer->selectBand (request.select - 1);
            drawer->refreshOffScreen();
        }
    }

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    editor.reset();
    return image;
}
} // namespace EditorSnapshot
