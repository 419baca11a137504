#pragma once

#include <juce_core/juce_core.h>

#include <string>

// A file written under a hidden name of its own beside its target and renamed over the target
// only once whole, so that nobody sees half of it and a run that stops leaves nothing behind.
// The temporary is always a new file, never opened through a link or over a file already there,
// and is on Interrupt's list of files to remove should the process have to end at once. Its name
// carries the writer's process id and a tag of its machine, ".NAME.dravix-PID-HOSTTAGX-XXXXXX",
// so that a later run on the same machine can tell the leftovers of one that was killed, and
// leaves alone those of other machines writing into a shared folder.
class AtomicFile
{
public:
    // Throws CommandError when the temporary cannot be made.
    explicit AtomicFile (const juce::File& target);
    // Removes the temporary unless it was committed.
    ~AtomicFile();

    AtomicFile (const AtomicFile&) = delete;
    AtomicFile& operator= (const AtomicFile&) = delete;

    const juce::File& target() const { return destination; }
    const juce::File& temporary() const { return file; }
    // Open for reading and writing until commit().
    int descriptor() const { return fd; }

    // Throws CommandError when the disk takes less than all of it.
    void write (const void* data, size_t size);
    // Closes the temporary and renames it over the target; throws CommandError when either fails.
    void commit();

    // Writes a whole file's bytes this way; throws CommandError.
    static void replace (const juce::File& target, const void* data, size_t size);

    // Removes the temporaries in a folder whose writers are gone and says how many in one line;
    // once a run for each folder, which the first temporary made in a folder does on its own.
    static void sweep (const juce::File& folder);
    // The writer's process id in a temporary's name, or 0 for a name not of that pattern or of
    // another machine.
    static int writerOf (const std::string& name);
    // A new name of the temporaries' pattern in a folder, for a file that this process makes and
    // removes itself: nobody can foresee it, and a later run sweeps the file should this one be
    // killed first.
    static juce::File freshName (const juce::File& folder, const juce::String& name);

private:
    const juce::File destination;
    juce::File file;
    std::string path;
    int fd = -1;
    int place = -1; // in Interrupt's list
    bool committed = false;

    void forgetPlace();
};
