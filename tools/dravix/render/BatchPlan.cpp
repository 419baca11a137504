/*
 * Works out which files a batch reads and where each output goes, and refuses a plan that would
 * lose data before rendering starts. gather() expands files, folders and the list into distinct
 * inputs; files() returns just those, while make() also gives each an output path, checks the
 * outputs against each other and against the inputs, prepares the output folder and marks what is
 * already done. Errors are thrown as CommandError with the usage code.
 */
#include "render/BatchPlan.h"
#include "cli/CommandError.h"
#include "cli/CommandLine.h"
#include "share/OutsideText.h"

#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace BatchPlan
{
namespace
{
// Audio files a folder may hold. Types that are audio but not read here are taken too, so that
// the batch reports them rather than passing over them in silence.
bool looksLikeAudio (const juce::File& file)
{
    static const juce::StringArray extensions { "wav", "wave", "bwf", "rf64", "w64", "aif", "aiff", "aifc", "flac",
                                                "ogg", "oga", "opus", "mp3", "mp2", "caf", "au", "m4a", "aac",
                                                "wma", "mp4", "mka", "webm", "ac3" };
    // The extension is compared without its dot and in lower case, so "Take.WAV" is found as
    // "wav".
    return ! file.getFileName().startsWithChar ('.')
           && extensions.contains (file.getFileExtension().fromFirstOccurrenceOf (".", false, false).toLowerCase());
}

struct Found
{
    juce::File file;
    juce::String relative; // the output's path below the output folder, extension aside
};

void addPath (const juce::String& typed, const Request& request, std::vector<Found>& found)
{
    const auto path = CommandLine::file (typed);
    if (! path.isDirectory())
    {
        // A path that is not a folder is taken as it stands, whatever its extension and whether or
        // not it exists, so a wrong name shows up as a failed item. Its output goes directly into
        // the output folder, without the folders it came from.
        found.push_back ({ path, path.getFileNameWithoutExtension() });
        return;
    }
    auto files = path.findChildFiles (juce::File::findFiles, request.recursive, "*", juce::File::FollowSymlinks::noCycles);
    // Sorted so that the same folder gives the same order of work on each run.
    files.sort();
    // When the output folder is the input folder itself the second test is off, or it would drop
    // all the files.
    for (const auto& file : files)
    {
        // Results of an earlier run in an output folder below this one are not recordings.
        if (! looksLikeAudio (file) || (request.outputFolder != path && file.isAChildOf (request.outputFolder)))
            continue;
        const auto relative = file.getRelativePathFrom (path);
        if (relative.startsWithChar ('.') || relative.contains ("/."))
            continue; // nor is what hidden folders hold
        // Folders below the typed one are kept: "sub/take.wav" gives "sub/take", and the output
        // lands in a folder "sub" of the output folder.
        found.push_back ({ file, relative.upToLastOccurrenceOf (".", false, false) });
    }
}

// The list's lines are text from outside: each must be UTF-8 before it becomes a path.
juce::StringArray listed (const juce::String& list)
{
    std::string bytes;
    juce::String source = "the list on standard input";
    if (list == "-")
        bytes.assign (std::istreambuf_iterator<char> (std::cin), std::istreambuf_iterator<char>());
    else
    {
        const auto file = CommandLine::file (list);
        if (! file.existsAsFile() || access (file.getFullPathName().toRawUTF8(), R_OK) != 0)
            throw CommandError (CommandError::usage, "the list " + quoted (file) + " cannot be read");
        juce::MemoryBlock data;
        if (! file.loadFileAsData (data))
            throw CommandError (CommandError::usage, "the list " + quoted (file) + " cannot be read");
        bytes.assign (static_cast<const char*> (data.getData()), data.getSize());
        source = "the list '" + file.getFullPathName() + "'";
    }
    juce::StringArray paths;
    size_t start = 0;
    // Blank lines and comments are counted too, so the number in the error is the one an editor
    // shows.
    for (int number = 1; start < bytes.size(); ++number)
    {
        // Without a final newline the search finds nothing and the end is cut to the size; the
        // start then moves past it and the loop stops.
        const auto end = std::min (bytes.find ('\n', start), bytes.size());
        const size_t length = end - start;
        if (kel::validUtf8Prefix (bytes.data() + start, length) != length)
            throw CommandError (CommandError::usage, ("line " + juce::String (number) + " of " + source
                                                      + " is not UTF-8 text").toStdString());
        // Trimming also takes off the carriage return of a list with Windows line ends, which
        // would otherwise become part of the path.
        const auto line = juce::String::fromUTF8 (bytes.data() + start, (int) length).trim();
        if (line.isNotEmpty() && ! line.startsWithChar ('#'))
            paths.add (line);
        start = end + 1;
    }
    return paths;
}

void prepareFolder (const juce::File& folder)
{
    if (folder.existsAsFile())
        throw CommandError (CommandError::usage, "output folder " + quoted (folder) + " is a file, not a folder");
    if (! folder.isDirectory())
    {
        const auto parent = folder.getParentDirectory();
        // createDirectory would make missing parents as well, so a mistyped path is stopped here
        // and at most one new level is made.
        if (! parent.isDirectory())
            throw CommandError (CommandError::usage, "output folder " + quoted (folder) + " cannot be made: "
                                                         + quoted (parent) + " does not exist");
        if (access (parent.getFullPathName().toRawUTF8(), W_OK) != 0 || ! folder.createDirectory())
            throw CommandError (CommandError::usage, "output folder " + quoted (folder) + " cannot be made (permission denied)");
    }
    if (access (folder.getFullPathName().toRawUTF8(), W_OK) != 0)
        throw CommandError (CommandError::usage, "output folder " + quoted (folder) + " cannot be written (permission denied)");
}

// Each input once: the same file named twice, by the same path or another (a folder and a file
// in it, a link), is the same work.
std::vector<Found> gather (const Request& request)
{
    std::vector<Found> found;
    for (const auto& typed : request.inputs)
        addPath (typed, request, found);
    if (request.fromList.isNotEmpty())
        for (const auto& typed : listed (request.fromList))
            addPath (typed, request, found);

    // Device and inode number together identify a file whatever path leads to it, as stat follows
    // links.
    std::set<std::pair<dev_t, ino_t>> files;
    std::set<juce::String> paths;
    std::vector<Found> once;
    for (auto& f : found)
    {
        struct stat s {};
        const bool known = stat (f.file.getFullPathName().toRawUTF8(), &s) == 0;
        // A file that stat cannot reach is compared by path alone and stays in. The first mention
        // wins and decides the output: the folder "in" searched recursively and then
        // "in/sub/a.wav" gives "sub/a", the other order gives "a".
        if (! paths.insert (f.file.getFullPathName()).second || (known && ! files.emplace (s.st_dev, s.st_ino).second))
            continue;
        once.push_back (std::move (f));
    }
    return once;
}
} // namespace

std::vector<juce::File> files (const juce::StringArray& inputs, const juce::String& fromList, bool recursive)
{
    // The output folder and format stay unset, as gather() needs no format and there is no output
    // to keep out of the search.
    Request request;
    request.inputs = inputs;
    request.fromList = fromList;
    request.recursive = recursive;
    std::vector<juce::File> found;
    for (const auto& f : gather (request))
        found.push_back (f.file);
    return found;
}

std::vector<Item> make (const Request& request)
{
    const auto found = gather (request);
    if (found.empty())
        throw CommandError (CommandError::usage, "no audio files to render");

    std::vector<Item> items;
    std::map<juce::String, juce::File> taken;
    for (const auto& f : found)
    {
        // Without --format an output keeps its input's type, or becomes WAV where that type is
        // read here but not written.
        const auto* own = SoundFormat::forFile (f.file);
        const juce::String extension = request.format != nullptr ? juce::String (request.format->extension)
                                       : own != nullptr           ? f.file.getFileExtension().fromFirstOccurrenceOf (".", false, false)
                                                                  : juce::String ("wav");
        Item item;
        item.input = f.file;
        // An input without an extension gives an output without one, rather than a name that ends
        // in a dot.
        item.output = request.outputFolder.getChildFile (f.relative + (extension.isEmpty() ? "" : "." + extension));
        // For example "a.wav" and "a.flac" from one folder with one --format for both: the second
        // would replace the first, so the plan is refused.
        if (const auto other = taken.find (item.output.getFullPathName()); other != taken.end())
            throw CommandError (CommandError::usage, quoted (other->second) + " and " + quoted (f.file) + " would both be written to "
                                                         + quoted (item.output) + "; render them in separate runs");
        taken.emplace (item.output.getFullPathName(), f.file);
        // At least 1, so that an empty or missing file still has weight in the progress, and the
        // sum of a plan is not zero.
        item.bytes = std::max<juce::int64> (1, f.file.getSize());
        items.push_back (item);
    }
    // By path, and, for outputs already there that --overwrite would replace, by the file itself:
    // a link may name an input too.
    std::set<std::pair<dev_t, ino_t>> inputFiles;
    // A second pass, because an input may collide with the output of an item that comes later; the
    // map has to be complete first. This holds without --overwrite too: rendering "in/a.wav" into
    // "in" with its type kept is refused.
    for (const auto& item : items)
    {
        if (taken.count (item.input.getFullPathName()) > 0)
            throw CommandError (CommandError::usage, "input " + quoted (item.input) + " would be overwritten by an output; "
                                                         + "choose another output folder or --format");
        if (struct stat s {}; stat (item.input.getFullPathName().toRawUTF8(), &s) == 0)
            inputFiles.emplace (s.st_dev, s.st_ino);
    }
    // Needed under --overwrite alone, since otherwise an output that exists is skipped and its
    // file left as it is. An output not there yet cannot be a link to an input.
    for (const auto& item : items)
        if (struct stat s {}; request.overwrite && stat (item.output.getFullPathName().toRawUTF8(), &s) == 0
                              && inputFiles.count ({ s.st_dev, s.st_ino }) > 0)
            throw CommandError (CommandError::usage, "output " + quoted (item.output) + " is one of the inputs by another name; "
                                                         + "choose another output folder or --format");

    // Comes after the checks above, so that a plan refused by them leaves no new folder behind.
    prepareFolder (request.outputFolder);
    for (auto& item : items)
        item.skip = item.output.exists() && ! request.overwrite;
    return items;
}
} // namespace BatchPlan
