#include "render/StandardStreams.h"
#include "cli/CommandError.h"
#include "cli/Interrupt.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace StandardStreams
{
juce::File temporaryFolder()
{
    const char* tmpdir = std::getenv ("TMPDIR");
    return juce::File (tmpdir != nullptr && juce::File::isAbsolutePath (tmpdir) ? juce::String (tmpdir) : juce::String ("/tmp"));
}

Input::Input() : shownAs ("standard input"), subject (shownAs)
{
    if (isatty (STDIN_FILENO))
        throw CommandError (CommandError::usage, "input - reads standard input, which is a terminal: pipe the audio in");
    spoolFrom (STDIN_FILENO);
}

Input::Input (const juce::File& pipe) : shownAs ("'" + pipe.getFullPathName() + "'"), subject ("input " + shownAs)
{
    const int fd = open (pipe.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw CommandError (CommandError::usage, subject.toStdString() + " cannot be read");
    try
    {
        spoolFrom (fd);
    }
    catch (...)
    {
        close (fd);
        throw;
    }
    close (fd);
}

bool Input::isPipe (const juce::File& f)
{
    struct stat st {};
    return stat (f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISFIFO (st.st_mode);
}

void Input::spoolFrom (int fd)
{
    spool = std::make_unique<AtomicFile> (temporaryFolder().getChildFile ("dravix-standard-input"));
    std::vector<char> chunk (1 << 20);
    for (;;)
    {
        if (Interrupt::flag().load())
            throw CommandError (CommandError::interrupted, "interrupted");
        const auto got = ::read (fd, chunk.data(), chunk.size());
        if (got == 0)
            break;
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            throw CommandError (CommandError::rendering, "reading " + subject.toStdString() + " failed");
        }
        spool->write (chunk.data(), (size_t) got);
    }
}

std::string Input::named (const std::string& message) const
{
    const auto name = "'" + file().getFullPathName() + "'";
    return juce::String (message).replace ("input " + name, subject).replace (name, shownAs).toStdString();
}

// Named as the writer's temporaries are, so that should this process be killed before it
// removes the file, the next run that writes in the folder does; on Interrupt's list, so that an
// ending at once removes it too.
Output::Output() : place (AtomicFile::freshName (temporaryFolder(), "standard-output")),
                   held (Interrupt::remember (place.getFullPathName().toRawUTF8()))
{
}

Output::~Output()
{
    place.deleteFile();
    Interrupt::forget (held);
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
    bool stopped = false;
    for (ssize_t got; whole && ! stopped && (got = ::read (in, chunk.data(), chunk.size())) != 0;)
    {
        if (got < 0)
        {
            whole = errno == EINTR;
            continue;
        }
        // A reader that takes its time may keep this waiting long after a Ctrl-C: the flag is
        // looked at after every write, however short.
        for (ssize_t sent = 0; whole && ! stopped && sent < got; stopped = Interrupt::flag().load())
        {
            const auto n = ::write (STDOUT_FILENO, chunk.data() + sent, (size_t) (got - sent));
            if (n > 0)
                sent += n;
            else
                whole = n < 0 && errno == EINTR;
        }
    }
    close (in);
    if (stopped)
        throw CommandError (CommandError::interrupted, "interrupted");
    if (! whole)
        throw CommandError (CommandError::rendering, "writing standard output failed (the reader went away?)");
}
} // namespace StandardStreams
