/*
 * Runs the processor as a live client of JACK or PipeWire until a signal or the loss of the server
 * ends it. run() parses the arguments, applies the settings, starts catching signals, opens the
 * client and then stays in JUCE's message loop. Signals, the client's wake descriptor and a timer
 * all call back on that one thread, so the callbacks share the client, the status line and the
 * exit code without locks.
 */
#include "commands/Live.h"
#include "cli/CommandError.h"
#include "cli/CommandLine.h"
#include "cli/SignalPipe.h"
#include "live/JackClient.h"
#include "live/PipeWireClient.h"
#include "live/StatusLine.h"
#include "render/ProcessorSettings.h"
#include "Processor/VelmoraProcessor.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sys/ioctl.h>
#include <unistd.h>

namespace LiveCommand
{
const char* const usage =
    "usage: dravix live [--preset FILE|NAME] [--set ID=VALUE]... [--name CLIENT] [--connect-input PORT]...\n"
    "                   [--connect-output PORT]... [--auto-connect] [--mono] [--quiet]\n"
    "       dravix live --pipewire [--target NODE] [--preset FILE|NAME] [--set ID=VALUE]... [--name NAME]\n"
    "                   [--mono] [--quiet]\n"
    "  PORT is a port's name, one of its aliases, or a pattern of either (system:capture_.*); a link\n"
    "  that goes when the other program does is made again when the port comes back.\n"
    "  --auto-connect feeds the inputs from the first physical capture ports.\n"
    "  --pipewire runs in PipeWire itself as a microphone, \"NAME Microphone\" (\"Dravix Microphone\"), that\n"
    "  cleans the default source, or the node of that name or description given to --target.\n"
    "  SIGUSR1 loads the preset and settings again, as SIGHUP does when no terminal is attached;\n"
    "  on a terminal a hangup ends the client.\n";

namespace
{
struct Args
{
    // Left empty when no --preset is given, which settingsName() shows as "defaults". It is kept
    // along with sets because a reload applies both again.
    juce::File preset;
    juce::StringArray sets, connectInputs, connectOutputs;
    juce::String name = "Dravix";
    bool mono = false, quiet = false, autoConnect = false;
    bool pipewire = false;
    juce::String target;
};

Args parse (const juce::StringArray& args)
{
    Args a;
    CommandLine line (args, { "--preset", "--set", "--name", "--connect-input", "--connect-output", "--auto-connect", "--mono",
                              "--quiet", "--pipewire", "--target", "--help" });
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
        else if (option == "--auto-connect")
            a.autoConnect = true;
        else if (option == "--mono")
            a.mono = true;
        else if (option == "--quiet")
            a.quiet = true;
        else if (option == "--pipewire")
            a.pipewire = true;
        else if (option == "--target")
            a.target = line.value();
        else if (line.isOption())
            line.unknownOption();
        else
            throw CommandError (CommandError::usage, ("live takes no file, only options: '" + option + "'").toStdString());
    }
    // Conflicts are looked for only after the loop, so the order in which the options were typed
    // makes no difference.
    if (a.target.isNotEmpty() && ! a.pipewire)
        throw CommandError (CommandError::usage, "--target chooses the source under --pipewire; for JACK give --connect-input");
    if (a.pipewire && (a.autoConnect || ! a.connectInputs.isEmpty() || ! a.connectOutputs.isEmpty()))
        throw CommandError (CommandError::usage, "--connect-input, --connect-output and --auto-connect are JACK's: under "
                                                 "--pipewire the session manager links, from --target or the default source");
    const int channels = a.mono ? 1 : 2;
    if (a.connectInputs.size() > channels || a.connectOutputs.size() > channels)
        throw CommandError (CommandError::usage, "there are " + std::to_string (channels) + " inputs and outputs to connect, no more");
    if (a.autoConnect && ! a.connectInputs.isEmpty())
        throw CommandError (CommandError::usage, "--auto-connect picks the inputs itself: give it or --connect-input, not both");
    // JACK's limit is in bytes and counts the terminating zero.
    const int longest = jack_client_name_size() - 1;
    // The length counts bytes, not characters: an "é" uses two. The limit applies under --pipewire
    // as well.
    if (a.name.isEmpty() || (int) a.name.getNumBytesAsUTF8() > longest)
        throw CommandError (CommandError::usage, "--name takes a client name of 1 to " + std::to_string (longest)
                                                     + " bytes of UTF-8");
    return a;
}

// How the status line names the settings: the preset as given, and how many --set follow it.
juce::String settingsName (const Args& a)
{
    // With a preset called "voice" and two --set this gives "voice + 2 --set".
    auto name = a.preset == juce::File() ? juce::String ("defaults") : a.preset.getFileNameWithoutExtension();
    if (! a.sets.isEmpty())
        name << " + " << a.sets.size() << " --set";
    return name;
}

bool onTerminal()
{
    // Either stream is enough: with stderr sent to a log, a terminal on stdin still counts. run()
    // uses the answer to choose what a hangup means.
    return isatty (STDIN_FILENO) != 0 || isatty (STDERR_FILENO) != 0;
}

int terminalColumns()
{
    winsize size {};
    return ioctl (STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

// The main thread's housekeeping four times a second and, on a terminal, the one status line.
struct Refresh : juce::Timer
{
    Refresh (LiveClient& c, juce::String settings, bool statusLine) : client (c), preset (std::move (settings)), shown (statusLine)
    {
        startTimer (250);
    }
    ~Refresh() override
    {
        // Stopped first, so that no tick comes while the object is being taken apart; the newline
        // then starts later output below the status line.
        stopTimer();
        if (shown)
            std::fputs ("\n", stderr);
    }

    void timerCallback() override
    {
        client.service();
        if (shown)
            draw (client.status());
    }

    // Also when the terminal changes its width, with the figures of the last status.
    void draw (const LiveStatus& s)
    {
        last = s;
        // The carriage return goes back to the start of the line, and the escape sequence clears
        // what is left of a longer earlier one. The width is asked for at each draw, so a resize
        // takes effect.
        std::fprintf (stderr, "\r%s\033[K", liveStatusLine (s, preset, terminalColumns()).toRawUTF8());
        std::fflush (stderr);
    }
    void redraw()
    {
        if (shown)
            draw (last);
    }

    LiveClient& client;
    const juce::String preset;
    const bool shown;
    LiveStatus last;
};

void connect (JackClient& client, const Args& a)
{
    auto& links = client.connections();
    if (a.autoConnect)
        links.connectPhysicalCapture();
    // parse() refuses --auto-connect together with --connect-input, so this list is empty when the
    // capture ports were linked above.
    links.connectInputs (a.connectInputs);
    links.connectOutputs (a.connectOutputs);
}

// The client under the chosen server, activated and linked as asked.
std::unique_ptr<LiveClient> openClient (VelmoraProcessor& processor, const Args& a)
{
    if (a.pipewire)
    {
        auto client = std::make_unique<PipeWireClient> (processor, a.name, a.mono, a.target);
        client->activate();
        return client;
    }
    auto jack = std::make_unique<JackClient> (processor, a.name, a.mono);
    // JACK links only the ports of an active client, so activate() has to come before connect().
    jack->activate();
    connect (*jack, a);
    return jack;
}
} // namespace

int run (const juce::StringArray& args)
{
    const auto a = parse (args);
    VelmoraProcessor processor;
    // Done before the client exists, so the first audio already meets these settings, and a
    // CommandError here leaves before one is opened.
    applySettings (processor, a.preset, a.sets);
    // Caught before the client is opened: a signal that comes meanwhile waits in the pipe until
    // the message loop runs.
    SignalPipe::catchSignals ({ SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGWINCH });
    const bool terminal = onTerminal();

    // Declared after processor, so the client is destroyed before the processor it was given.
    const auto opened = openClient (processor, a);
    LiveClient& client = *opened;
    client.service();

    const auto first = client.status();
    if (! a.quiet)
        std::cerr << "dravix live: '" << client.name() << "' at " << first.rate << " Hz, " << first.period
                  << " frames a period, latency " << juce::String (first.latencyMs, 1) << " ms, "
                  << (first.inputsConnected == 0 ? juce::String ("inputs not connected")
                                                 : juce::String (first.inputsConnected) + " of " + juce::String (first.inputs)
                                                       + " inputs connected")
                  << "; Ctrl-C stops it" << std::endl;

    int exitCode = 0;
    auto* messages = juce::MessageManager::getInstance();
    {
    // The inner block ends the Refresh before the message about a lost server, which thus starts
    // on a fresh line, and before the client it refers to is destroyed.
    Refresh refresh (client, settingsName (a), ! a.quiet && isatty (STDERR_FILENO));
    juce::LinuxEventLoop::registerFdCallback (SignalPipe::descriptor(), [&] (int) {
        char number = 0;
        // One wake-up may stand for several signals, so bytes are read until none is left; the
        // non-blocking read then fails and ends the loop.
        while (read (SignalPipe::descriptor(), &number, 1) == 1)
        {
            if (number == SIGWINCH)
            {
                refresh.redraw();
                continue;
            }
            // A hangup on a terminal is the terminal closing; for a service it asks for a reload.
            if (number != SIGUSR1 && (number != SIGHUP || terminal))
            {
                // SIGINT and SIGTERM come here whether or not there is a terminal. The dispatch
                // loop ends only after this callback returns, so the remaining bytes are still
                // read.
                messages->stopDispatchLoop();
                continue;
            }
            try
            {
                // The same preset path and --set list as at the start. A CommandError must not
                // leave the callback, so it is reported below and the client keeps running.
                applySettings (processor, a.preset, a.sets);
            }
            catch (const CommandError& e)
            {
                // On its own line, below the status line if there is one.
                std::cerr << (refresh.shown ? "\n" : "") << "dravix: the settings stay as they were: " << e.what() << std::endl;
            }
        }
    });
    juce::LinuxEventLoop::registerFdCallback (client.wakeDescriptor(), [&] (int) {
        client.service();
        // A lost server ends the command with exit code 1; a stop by signal leaves the 0 set
        // above.
        if (client.serverLost())
        {
            exitCode = CommandError::rendering;
            messages->stopDispatchLoop();
        }
    });

    messages->runDispatchLoop();
    // The signal callback refers to refresh, so it has to be removed before the block ends.
    juce::LinuxEventLoop::unregisterFdCallback (SignalPipe::descriptor());
    juce::LinuxEventLoop::unregisterFdCallback (client.wakeDescriptor());
    }

    if (exitCode != 0)
        std::cerr << "dravix: " << client.serverDescription() << " went away" << std::endl;
    return exitCode;
}
} // namespace LiveCommand
