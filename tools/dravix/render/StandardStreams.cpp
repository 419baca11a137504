#include "render/StandardStreams.h"
#include "cli/CommandError.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace StandardStreams
{
juce::File temporaryFolder()
{
    const char* tmpdir = std::getenv ("TMPDIR");
    return juce::File (tmpdir != nullptr && juce::File::isAbsolutePath (tmpdir) ? juce::String (tmpdir) : juce::String ("/tmp"));
}

Input::Input()
{
    if (isatty (STDIN_FILENO))
        throw CommandError (CommandError::usage, "input - reads standard input, which is a terminal: pipe the audio in");
    spool = std::make_unique<AtomicFile> (temporaryFolder().getChildFile ("dravix-standard-input"));
    std::vector<char> chunk (1 << 20);
    for (;;)
    {
        const auto got = ::read (STDIN_FILENO, chunk.data(), chunk.size());
        if (got == 0)
            break;
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            throw CommandError (CommandError::rendering, "reading standard input failed");
        }
        spool->write (chunk.data(), (size_t) got);
    }
}

std::string Input::named (const std::string& message) const
{
    const auto name = "'" + file().getFullPathName() + "'";
    return juce::String (message).replace ("input " + name, "standard input").replace (name, "standard input").toStdString();
}

// Named as the writer's temporaries are, so that should this process be killed before it
// removes the file, the next run that writes in the folder does.
Output::Output() : place (temporaryFolder().getChildFile (".standard-output.dravix-" + juce::String (getpid()) + "-stdout"))
{
}

Output::~Output()
{
    place.deleteFile();
}

void Output::send() const
{
    const int in = open (place.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw CommandError (CommandError::rendering, "the rendered file cannot be read back for standard output");
    // A reader that goes away is an error to report, and to clean up after, not a signal to die of.
    signal (SIGPIPE, SIG_IGN);
    std::vector<char> chunk (1 << 20);
    bool whole = true;
    for (ssize_t got; whole && (got = ::read (in, chunk.data(), chunk.size())) != 0;)
    {
        if (got < 0)
        {
            whole = errno == EINTR;
            continue;
        }
        for (ssize_t sent = 0; whole && sent < got;)
        {
            const auto n = ::write (STDOUT_FILENO, chunk.data() + sent, (size_t) (got - sent));
            if (n > 0)
                sent += n;
            else
                whole = n < 0 && errno == EINTR;
        }
    }
    close (in);
    if (! whole)
        throw CommandError (CommandError::rendering, "writing standard output failed (the reader went away?)");
}
} // namespace StandardStreams
