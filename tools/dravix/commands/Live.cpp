#include "commands/Live.h"
#include "cli/CommandError.h"
#include "cli/CommandLine.h"
#include "cli/SignalPipe.h"
#include "live/LiveClient.h"
#include "render/ProcessorSettings.h"
#include "Processor/VelmoraProcessor.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace LiveCommand
{
const char* const usage =
    "usage: dravix live [--preset FILE|NAME] [--set ID=VALUE]... [--name CLIENT] [--connect-input PORT]...\n"
    "                   [--connect-output PORT]... [--mono] [--quiet]\n";

namespace
{
struct Args
{
    juce::File preset;
    juce::StringArray sets, connectInputs, connectOutputs;
    juce::String name = "Dravix";
    bool mono = false, quiet = false;
};

Args parse (const juce::StringArray& args)
{
    Args a;
    CommandLine line (args, { "--preset", "--set", "--name", "--connect-input", "--connect-output", "--mono", "--quiet", "--help" });
    while (line.next())
    {
        const auto& option = line.current();
        if (line.takeSettings (a.preset, a.sets))
            continue;
        if (option == "--name")
            a.name = line.value();
        else if (option == "--connect-input")
            a.connectInputs.add (line.value());
        else if (option == "--connect-output")
            a.connectOutputs.add (line.value());
        else if (option == "--mono")
            a.mono = true;
        else if (option == "--quiet")
            a.quiet = true;
        else if (line.isOption())
            line.unknownOption();
        else
            throw CommandError (CommandError::usage, ("live takes no file, only options: '" + option + "'").toStdString());
    }
    const int channels = a.mono ? 1 : 2;
    if (a.connectInputs.size() > channels || a.connectOutputs.size() > channels)
        throw CommandError (CommandError::usage, "there are " + std::to_string (channels) + " inputs and outputs to connect, no more");
    // JACK's limit is in bytes and counts the terminating zero.
    const int longest = jack_client_name_size() - 1;
    if (a.name.isEmpty() || (int) a.name.getNumBytesAsUTF8() > longest)
        throw CommandError (CommandError::usage, "--name takes a client name of 1 to " + std::to_string (longest)
                                                     + " bytes of UTF-8");
    return a;
}

juce::String decibels (float gain)
{
    return gain > 0.0f ? juce::String (juce::Decibels::gainToDecibels (gain, -99.0f), 1) : juce::String ("-inf");
}

// The main thread's housekeeping four times a second and, on a terminal, the one status line.
struct Refresh : juce::Timer
{
    Refresh (LiveClient& c, bool statusLine) : client (c), shown (statusLine) { startTimer (250); }
    ~Refresh() override
    {
        stopTimer();
        if (shown)
            std::fputs ("\n", stderr);
    }

    void timerCallback() override
    {
        client.service();
        if (! shown)
            return;
        const auto s = client.status();
        const auto text = "DSP " + juce::String (s.dspLoad, 1) + " % (longest cycle " + juce::String (s.longestCycleMs, 2)
                          + " ms)  xruns " + juce::String (s.xruns) + " (over-long cycles " + juce::String (s.overlongCycles)
                          + ")  latency " + juce::String (s.latencyMs, 1) + " ms  in " + decibels (s.inputPeak) + " dBFS  out "
                          + decibels (s.outputPeak) + " dBFS  gate " + juce::String (s.gateDb, 1) + " dB  comp "
                          + juce::String (s.compressionDb, 1) + " dB";
        std::fprintf (stderr, "\r%s\033[K", text.toRawUTF8());
        std::fflush (stderr);
    }

    LiveClient& client;
    const bool shown;
};
} // namespace

int run (const juce::StringArray& args)
{
    const auto a = parse (args);
    VelmoraProcessor processor;
    applySettings (processor, a.preset, a.sets);
    SignalPipe::catchSignals();

    LiveClient client (processor, a.name, a.mono);
    client.activate();
    for (int i = 0; i < a.connectInputs.size(); ++i)
        client.connectInput (i, a.connectInputs[i]);
    for (int i = 0; i < a.connectOutputs.size(); ++i)
        client.connectOutput (i, a.connectOutputs[i]);
    client.service();

    const auto first = client.status();
    if (! a.quiet)
        std::cerr << "dravix live: '" << client.clientName() << "' at " << first.rate << " Hz, " << first.period
                  << " frames a period, latency " << juce::String (first.latencyMs, 1) << " ms; Ctrl-C stops it" << std::endl;

    int exitCode = 0;
    auto* messages = juce::MessageManager::getInstance();
    juce::LinuxEventLoop::registerFdCallback (SignalPipe::descriptor(), [&] (int) {
        char number = 0;
        while (read (SignalPipe::descriptor(), &number, 1) == 1)
        {
            if (number != SIGHUP)
            {
                messages->stopDispatchLoop();
                continue;
            }
            try
            {
                applySettings (processor, a.preset, a.sets);
            }
            catch (const CommandError& e)
            {
                // On its own line, below the status line if there is one.
                std::cerr << (a.quiet || ! isatty (STDERR_FILENO) ? "" : "\n") << "dravix: the settings stay as they were: "
                          << e.what() << std::endl;
            }
        }
    });
    juce::LinuxEventLoop::registerFdCallback (client.wakeDescriptor(), [&] (int) {
        client.service();
        if (client.serverLost())
        {
            exitCode = CommandError::rendering;
            messages->stopDispatchLoop();
        }
    });

    {
        const Refresh refresh (client, ! a.quiet && isatty (STDERR_FILENO));
        messages->runDispatchLoop();
    }
    juce::LinuxEventLoop::unregisterFdCallback (SignalPipe::descriptor());
    juce::LinuxEventLoop::unregisterFdCallback (client.wakeDescriptor());

    if (exitCode != 0)
        std::cerr << "dravix: the JACK server went away" << std::endl;
    return exitCode;
}
} // namespace LiveCommand
