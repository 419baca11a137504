// Puts the real editor on a window, as a host or the Standalone does, feeds the processor in real
// time from a thread (nothing, as with no audio device; silence; or a file played in a loop) and
// prints the process's CPU share, in per cent of one core, over a stretch of wall time after the
// window has settled. `--no-editor` measures the same process without the window, and
// `--empty-window` with an empty framework window of the editor's size in its place: the floor
// that any JUCE window with the processor behind it costs, above which the editor's own cost lies.
//   dravix_editor_load [--audio none|silence|FILE] [--seconds N] [--settle N] [--drawer open|closed]
//                      [--no-editor | --empty-window]

#include "Processor/VelmoraProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
// What the Standalone asks of an ALSA device unless the user picks otherwise.
constexpr int blockSize = 512;

double cpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec / 1.0e6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

juce::AudioBuffer<float> loadLoop (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->lengthInSamples < blockSize || reader->lengthInSamples > (1 << 26))
    {
        std::cerr << "dravix_editor_load: cannot use '" << file.getFullPathName() << "' as a loop" << std::endl;
        std::exit (2);
    }
    juce::AudioBuffer<float> loop (2, (int) reader->lengthInSamples);
    reader->read (&loop, 0, loop.getNumSamples(), 0, true, true);
    if (reader->numChannels == 1)
        loop.copyFrom (1, 0, loop, 0, 0, loop.getNumSamples());
    return loop;
}

// Blocks at the pace a sound card would ask for them.
void feedInRealTime (VelmoraProcessor& processor, const juce::AudioBuffer<float>& loop, const std::atomic<bool>& stop)
{
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    const auto period = std::chrono::duration<double> (blockSize / rate);
    auto next = std::chrono::steady_clock::now();
    int offset = 0;
    while (! stop)
    {
        block.clear();
        if (loop.getNumSamples() >= blockSize)
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, loop, c, offset, blockSize);
            offset = offset + 2 * blockSize <= loop.getNumSamples() ? offset + blockSize : 0;
        }
        processor.processBlock (block, midi);
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
        std::this_thread::sleep_until (next);
    }
}

// A JUCE application of its own, so that the window system treats it as the Standalone is treated.
class EditorLoad : public juce::JUCEApplicationBase
{
public:
    const juce::String getApplicationName() override { return "dravix_editor_load"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}
    void suspended() override {}
    void resumed() override {}
    void systemRequestedQuit() override { quit(); }
    void unhandledException (const std::exception*, const juce::String&, int) override {}

    void initialise (const juce::String&) override
    {
        juce::String audio = "none";
        double seconds = 20.0, settle = 3.0;
        int drawer = 1;
        auto args = getCommandLineParameterArray();
        const bool withEditor = ! args.contains ("--no-editor");
        const bool emptyWindow = args.contains ("--empty-window");
        args.removeString ("--no-editor");
        args.removeString ("--empty-window");
        for (int i = 0; i < args.size(); i += 2)
        {
            const auto& option = args[i];
            const auto& value = args[i + 1];
            if (option == "--audio")
                audio = value;
            else if (option == "--seconds")
                seconds = value.getDoubleValue();
            else if (option == "--settle")
                settle = value.getDoubleValue();
            else if (option == "--drawer")
                drawer = value == "open" ? 1 : 0;
            else
            {
                std::cerr << "dravix_editor_load: unknown option '" << option << "'" << std::endl;
                setApplicationReturnValue (2);
                quit();
                return;
            }
        }
        if (audio != "none" && audio != "silence")
            loop = loadLoop (juce::File::getCurrentWorkingDirectory().getChildFile (audio));

        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        processor.eqOpen = drawer == 1;

        if (withEditor)
        {
            editor.reset (processor.createEditorIfNeeded());
            window = std::make_unique<juce::DocumentWindow> ("KEL Dravix", juce::Colours::black, 0, true);
            window->setUsingNativeTitleBar (true);
            if (emptyWindow)
            {
                placeholder.setSize (editor->getWidth(), editor->getHeight());
                editor.reset();
                window->setContentNonOwned (&placeholder, true);
            }
            else
                window->setContentNonOwned (editor.get(), true);
            window->setVisible (true);
        }

        if (audio != "none")
            audioThread = std::thread ([this] { feedInRealTime (processor, loop, stop); });
        juce::Timer::callAfterDelay ((int) (settle * 1000.0), [this, seconds] {
            cpuBefore = cpuSeconds();
            wallBefore = std::chrono::steady_clock::now();
            juce::Timer::callAfterDelay ((int) (seconds * 1000.0), [this] { finish(); });
        });
    }

    void shutdown() override
    {
        stop = true;
        if (audioThread.joinable())
            audioThread.join();
        if (window != nullptr)
            window->clearContentComponent();
        editor.reset();
        window.reset();
    }

private:
    void finish()
    {
        const double cpu = cpuSeconds() - cpuBefore;
        const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallBefore).count();
        std::cout << juce::String (100.0 * cpu / wall, 2) << std::endl;
        quit();
    }

    VelmoraProcessor processor;
    juce::AudioBuffer<float> loop;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Component placeholder;
    std::unique_ptr<juce::DocumentWindow> window;
    std::atomic<bool> stop { false };
    std::thread audioThread;
    double cpuBefore = 0.0;
    std::chrono::steady_clock::time_point wallBefore;
};
} // namespace

START_JUCE_APPLICATION (EditorLoad)
