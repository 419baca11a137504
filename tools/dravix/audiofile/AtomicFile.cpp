/*
 * Makes a hidden temporary beside the target, fills it and renames it into place. Construction
 * sweeps the folder, creates the file exclusively and enters it in Interrupt's list; write() may
 * then be called repeatedly, and commit() once at the end. Whatever fails in between, the
 * destructor closes and removes the temporary. The names are built by nameStem() and
 * randomLetters() and taken apart again by writerOf(), so a change to the pattern has to be made
 * on both sides.
 */
#include "audiofile/AtomicFile.h"
#include "cli/CommandError.h"
#include "cli/Interrupt.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <set>
#include <signal.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace
{
constexpr std::string_view marker = ".dravix-";
constexpr size_t randomLength = 6;
constexpr size_t hostLength = 8;

// This machine, in eight letters and digits: a folder shared between machines (a cluster's) holds
// the temporaries of processes that this one cannot see, whose ids say nothing here.
const std::string& hostTag()
{
    // Worked out once a process, on first use.
    static const std::string tag = [] {
        // The last byte is withheld from gethostname, so that even a cut name ends in a zero.
        char name[256] {};
        gethostname (name, sizeof (name) - 1);
        unsigned long long hash = 14695981039346656037ull; // FNV-1a, the same on every build
        for (const char* c = name; *c != 0; ++c)
            hash = (hash ^ (unsigned char) *c) * 1099511628211ull;
        std::string text (hostLength, '0');
        for (auto& c : text)
        {
            c = "abcdefghijklmnopqrstuvwxyz0123456789"[hash % 36];
            hash /= 36;
        }
        return text;
    }();
    return tag;
}

// Reads errno, so it has to be called before anything else can change it.
std::string lastError()
{
    return std::error_code (errno, std::generic_category()).message();
}

// The target's name, cut at a character's start where the temporary's name would pass the
// longest name a folder holds.
std::string nameStem (const juce::File& target)
{
    std::string name = target.getFileName().toStdString();
    // Ten characters are kept for the process id. Where NAME_MAX is 255, this leaves 220 bytes for
    // the target's name.
    const size_t room = NAME_MAX - 1 - marker.size() - 10 - 1 - hostLength - 1 - randomLength;
    if (name.size() > room)
    {
        size_t cut = room;
        // Bytes of the form 10xxxxxx continue a UTF-8 character; stepping back over them drops a
        // split character whole.
        while (cut > 1 && (static_cast<unsigned char> (name[cut]) & 0xc0) == 0x80)
            --cut;
        name.resize (cut);
    }
    return "." + name + std::string (marker) + std::to_string (getpid()) + "-" + hostTag() + "-";
}

std::string randomLetters()
{
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string text (randomLength, ' ');
    for (auto& c : text)
        c = letters[arc4random_uniform (sizeof (letters) - 1)];
    return text;
}

bool isLetterOrDigit (char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
} // namespace

AtomicFile::AtomicFile (const juce::File& target) : destination (target)
{
    const auto folder = target.getParentDirectory();
    sweep (folder);
    const auto stem = folder.getFullPathName().toStdString() + "/" + nameStem (target);
    // Names are drawn again only when a file of that name is there already.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        path = stem + randomLetters();
        // O_EXCL refuses a name already taken, a link's included, and the loop draws another.
        // Reading is allowed as well because a finished file may be read back through the same
        // descriptor.
        fd = open (path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        throw CommandError (CommandError::rendering, "could not write " + quoted (target) + ": " + lastError());
    file = juce::File (juce::String::fromUTF8 (path.c_str()));
    try
    {
        place = Interrupt::remember (path.c_str());
    }
    catch (...)
    {
        // The destructor does not run when the constructor throws, so the file is closed and
        // removed here.
        close (fd);
        unlink (path.c_str());
        throw;
    }
}

AtomicFile::~AtomicFile()
{
    if (fd >= 0)
        close (fd);
    // Also reached after a commit() that failed, where the descriptor is closed already but the
    // temporary may still be there.
    if (! committed)
        unlink (path.c_str());
    // Forgotten only after the removal, so that an interrupt in between still finds the file
    // listed.
    forgetPlace();
}

void AtomicFile::forgetPlace()
{
    if (place >= 0)
        Interrupt::forget (place);
    // Makes a second call do nothing, as when the destructor follows commit().
    place = -1;
}

void AtomicFile::write (const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);
    // The system may take only part of the bytes at a time; the rest is offered again from where
    // it stopped.
    while (size > 0)
    {
        const auto written = ::write (fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw CommandError (CommandError::rendering, "could not write " + quoted (destination) + ": "
                                                             + (written < 0 ? lastError() : std::string ("the disk took nothing")));
        bytes += written;
        size -= (size_t) written;
    }
}

void AtomicFile::commit()
{
    // Closed before the rename because close can still report a failed write. The descriptor is
    // marked gone before any throw, so that the destructor does not close it twice.
    const int closed = close (fd);
    fd = -1;
    if (closed != 0)
        throw CommandError (CommandError::rendering, "could not write " + quoted (destination) + ": " + lastError());
    // Both names lie in one folder, so the rename replaces an existing target in one step.
    if (rename (path.c_str(), destination.getFullPathName().toRawUTF8()) != 0)
        throw CommandError (CommandError::rendering, "could not move the finished file into place at " + quoted (destination)
                                                         + ": " + lastError());
    committed = true;
    forgetPlace();
}

void AtomicFile::replace (const juce::File& target, const void* data, size_t size)
{
    AtomicFile file (target);
    file.write (data, size);
    file.commit();
}

// Only makes up the name; no file is created and nothing is put in Interrupt's list.
juce::File AtomicFile::freshName (const juce::File& folder, const juce::String& name)
{
    return folder.getChildFile (juce::String::fromUTF8 ((nameStem (folder.getChildFile (name)) + randomLetters()).c_str()));
}

int AtomicFile::writerOf (const std::string& name)
{
    // The last marker counts, as the target's own name may contain one. At least one character
    // must stand between the leading dot and the marker.
    const auto at = name.rfind (marker);
    if (name.size() < 2 || name[0] != '.' || at == std::string::npos || at < 2)
        return 0;
    const auto rest = std::string_view (name).substr (at + marker.size());
    const auto dash = rest.find ('-');
    // At most nine digits are accepted, so the id below cannot overflow an int.
    if (dash == std::string_view::npos || dash == 0 || dash > 9)
        return 0;
    // PID-HOST-RANDOM, or PID-RANDOM as runs before the host was in the name wrote it. Another
    // machine's are none of this one's business.
    auto random = rest.substr (dash + 1);
    // The form with a host is 8 + 1 + 6 = 15 characters long with a dash at index 8; the one
    // without is 6.
    if (random.size() == hostLength + 1 + randomLength && random[hostLength] == '-')
    {
        if (random.substr (0, hostLength) != hostTag())
            return 0;
        random = random.substr (hostLength + 1);
    }
    if (random.size() != randomLength)
        return 0;
    int pid = 0;
    for (size_t i = 0; i < dash; ++i)
    {
        if (rest[i] < '0' || rest[i] > '9')
            return 0;
        pid = pid * 10 + (rest[i] - '0');
    }
    for (const char c : random)
        if (! isLetterOrDigit (c))
            return 0;
    return pid;
}

void AtomicFile::sweep (const juce::File& folder)
{
    // The lock covers only the set: the first caller for a folder does the listing, and others
    // return without waiting for it.
    static std::mutex lock;
    static std::set<juce::String> swept;
    {
        const std::lock_guard<std::mutex> hold (lock);
        if (! swept.insert (folder.getFullPathName()).second)
            return;
    }
    DIR* listing = opendir (folder.getFullPathName().toRawUTF8());
    if (listing == nullptr)
        return;
    int removed = 0;
    while (const auto* entry = readdir (listing))
    {
        const int pid = writerOf (entry->d_name);
        struct stat s {};
        // Skips this process's own files, and whatever is not a regular file, links included.
        if (pid <= 0 || pid == getpid() || fstatat (dirfd (listing), entry->d_name, &s, AT_SYMLINK_NOFOLLOW) != 0
            || ! S_ISREG (s.st_mode))
            continue;
        // A process of that id that is there, even another user's, may be writing it still.
        if (kill (pid, 0) == 0 || errno != ESRCH)
            continue;
        // Removed relative to the open folder, so it is the listed entry even if the folder has
        // been renamed since.
        if (unlinkat (dirfd (listing), entry->d_name, 0) == 0)
            ++removed;
    }
    closedir (listing);
    if (removed > 0)
        std::cerr << "dravix: removed " << removed << (removed == 1 ? " temporary file" : " temporary files")
                  << " left in " << quoted (folder) << " by runs that did not finish" << std::endl;
}
