#include "JackHarness.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

bool eventually (const std::function<bool()>& condition, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return true;
}

namespace
{
bool serverAnswers()
{
    jack_status_t status {};
    auto* probe = jack_client_open ("dravix-probe", JackNoStartServer, &status);
    if (probe == nullptr)
        return false;
    jack_client_close (probe);
    return true;
}

pid_t spawn (const std::vector<std::string>& arguments, int errorTo)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (errorTo >= 0)
        posix_spawn_file_actions_adddup2 (&actions, errorTo, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    pid_t pid = -1;
    const int failed = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (failed != 0)
        throw std::runtime_error ("cannot start " + arguments[0]);
    return pid;
}

// jackd keeps its servers in a registry in shared memory with room for a few. A server that did
// not end cleanly (a run stopped hard) leaves its entry there, which later servers do not reclaim:
// once there are enough of them, every new server is refused as "too many servers already
// active". While no JACK server runs on the machine at all, whatever the registry holds is stale.
void clearStaleRegistry()
{
    if (std::system ("pgrep -x 'jackd|jackdbus' > /dev/null 2>&1") == 0)
        return;
    for (const auto& f : juce::File ("/dev/shm").findChildFiles (juce::File::findFiles, false, "jack*"))
        f.deleteFile();
}

int waitFor (pid_t pid, double seconds)
{
    int status = 0;
    const bool ended = eventually ([&] { return waitpid (pid, &status, WNOHANG) == pid; }, seconds);
    if (! ended)
        return -1;
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}
} // namespace

JackServer::JackServer (int period)
{
    jack_set_error_function ([] (const char*) {});
    jack_set_info_function ([] (const char*) {});
    if (external())
    {
        ready = serverAnswers();
        return;
    }

    static int serial = 0;
    const auto name = "dravix-test-" + std::to_string (getpid()) + "-" + std::to_string (++serial);
    if (const char* saved = std::getenv ("JACK_DEFAULT_SERVER"))
    {
        hadName = true;
        savedName = saved;
    }
    setenv ("JACK_DEFAULT_SERVER", name.c_str(), 1);
    logFile = juce::File::createTempFile (".jackd.log");
    const auto periodText = std::to_string (period);
    const auto start = [&] {
        const int logTo = open (logFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid = fork();
        if (pid == 0)
        {
            // The server ends with the test process, even one that a failure stops short.
            prctl (PR_SET_PDEATHSIG, SIGTERM);
            dup2 (logTo, STDOUT_FILENO);
            dup2 (logTo, STDERR_FILENO);
            execlp ("jackd", "jackd", "-n", name.c_str(), "-S", "-d", "dummy", "-r", "48000", "-p", periodText.c_str(), nullptr);
            _exit (127);
        }
        close (logTo);
        const auto refused = [this] { return log().find ("Too many servers already active") != std::string::npos; };
        ready = eventually ([&] { return serverAnswers() || refused(); }, 15.0) && serverAnswers();
    };
    start();
    if (! ready && log().find ("Too many servers already active") != std::string::npos)
    {
        stop();
        clearStaleRegistry();
        start();
    }
}

JackServer::~JackServer()
{
    stop();
    logFile.deleteFile();
    if (external())
        return;
    if (hadName)
        setenv ("JACK_DEFAULT_SERVER", savedName.c_str(), 1);
    else
        unsetenv ("JACK_DEFAULT_SERVER");
}

std::string JackServer::log() const
{
    return logFile.loadFileAsString().toStdString();
}

bool JackServer::external()
{
    const char* which = std::getenv ("DRAVIX_LIVE_SERVER");
    return which != nullptr && std::string (which) == "external";
}

void JackServer::stop()
{
    if (pid <= 0)
        return;
    kill (pid, SIGTERM);
    if (waitFor (pid, 10.0) < 0)
    {
        kill (pid, SIGKILL);
        waitFor (pid, 5.0);
    }
    pid = -1;
    ready = false;
}

JackPeer::JackPeer (const char* name, bool playing, int channels) : plays (playing)
{
    jack_status_t status {};
    client = jack_client_open (name, JackNoStartServer, &status);
    if (client == nullptr)
        throw std::runtime_error ("the test's JACK client cannot open");
    for (int c = 0; c < channels; ++c)
    {
        const auto portName = (playing ? "out_" : "in_") + std::to_string (c + 1);
        ports.push_back (jack_port_register (client, portName.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                             playing ? JackPortIsOutput : JackPortIsInput, 0));
    }
    jack_set_process_callback (client, processCallback, this);
    jack_activate (client);
}

JackPeer::~JackPeer()
{
    jack_deactivate (client);
    jack_client_close (client);
}

juce::String JackPeer::port (int index) const
{
    return jack_port_name (ports[(size_t) index]);
}

void JackPeer::pause()
{
    // Deactivating would drop the connections: this waits out the cycle that may be running.
    armed = false;
    const long seen = cycles.load();
    eventually ([&] { return cycles.load() >= seen + 2; }, 2.0);
}

void JackPeer::play (std::vector<std::vector<float>> newSignal, bool loop)
{
    pause();
    signal = std::move (newSignal);
    looping = loop;
    started = -1;
    armed = true;
}

void JackPeer::record (double seconds)
{
    pause();
    taken.assign (ports.size(), std::vector<float> ((size_t) (seconds * jack_get_sample_rate (client))));
    started = -1;
    length = 0;
    armed = true;
}

int JackPeer::processCallback (jack_nframes_t frames, void* self)
{
    static_cast<JackPeer*> (self)->process (frames);
    return 0;
}

void JackPeer::process (jack_nframes_t frames)
{
    // Nothing but the port buffers is touched unless armed; the count goes up last, so that a main
    // thread that saw it rise twice after disarming knows no cycle still reads the signal.
    // jackd moves its frame clock on by more than a period when the period changes; every client
    // sees the same jump in the same cycle, so each takes it out of its own count alike.
    const auto clock = (juce::int64) jack_last_frame_time (client);
    if (lastPeriod != 0 && (juce::int64) frames != lastPeriod)
        periodChangeJumps += clock - (lastFrame + lastPeriod);
    lastFrame = clock;
    lastPeriod = (juce::int64) frames;
    const auto now = clock - periodChangeJumps;
    const bool on = armed.load();
    if (on && started < 0)
        started = now;
    // Samples are placed by the server's frame clock: a cycle this client misses loses its own
    // samples instead of shifting all that follow.
    const auto position = on ? (size_t) (now - started.load()) : 0;
    for (size_t c = 0; c < ports.size(); ++c)
    {
        auto* buffer = static_cast<float*> (jack_port_get_buffer (ports[c], frames));
        if (! plays)
        {
            const int n = on ? (int) std::min<juce::int64> (frames, (juce::int64) taken[c].size() - (juce::int64) position) : 0;
            if (n > 0)
                std::copy (buffer, buffer + n, taken[c].begin() + (std::ptrdiff_t) position);
            continue;
        }
        if (! on)
        {
            std::fill (buffer, buffer + frames, 0.0f);
            continue;
        }
        for (jack_nframes_t i = 0; i < frames; ++i)
        {
            size_t at = position + i;
            if (looping && ! signal[c].empty())
                at %= signal[c].size();
            buffer[i] = at < signal[c].size() ? signal[c][at] : 0.0f;
        }
    }

    if (on && ! plays)
        length = (int) std::min<juce::int64> ((juce::int64) taken[0].size(), (juce::int64) position + frames);
    ++cycles;
}

int JackPeer::sampleAtFrame (juce::int64 frame) const
{
    const auto at = frame - started.load();
    return started.load() >= 0 && at >= 0 && at < (juce::int64) length.load() ? (int) at : -1;
}

Child::Child (const std::vector<std::string>& arguments)
{
    int descriptors[2];
    if (pipe2 (descriptors, O_CLOEXEC) != 0)
        throw std::runtime_error ("cannot make a pipe");
    errorRead = descriptors[0];
    pid = spawn (arguments, descriptors[1]);
    close (descriptors[1]);
    fcntl (errorRead, F_SETFL, O_NONBLOCK);
}

Child::~Child()
{
    if (! ended)
    {
        kill (pid, SIGKILL);
        waitFor (pid, 5.0);
    }
    close (errorRead);
}

void Child::signal (int number) const
{
    kill (pid, number);
}

int Child::wait (double seconds)
{
    const int code = waitFor (pid, seconds);
    ended = code >= 0;
    return code;
}

std::string Child::errors()
{
    char chunk[4096];
    ssize_t n;
    while ((n = read (errorRead, chunk, sizeof chunk)) > 0)
        collected.append (chunk, (size_t) n);
    return collected;
}
