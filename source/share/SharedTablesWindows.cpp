#include "share/SharedTables.h"

#include <aclapi.h>
#include <windows.h>

#include <vector>

namespace kel
{
namespace
{
bool isOpen (HANDLE h) noexcept
{
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// Whoever runs this process: its user, and the owner it gives what it creates (an elevated
// program's files belong to the administrators instead).
bool isOurs (PSID owner)
{
    HANDLE token = nullptr;
    if (! OpenProcessToken (GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    bool ours = false;
    for (const auto kind : { TokenUser, TokenOwner })
    {
        DWORD needed = 0;
        GetTokenInformation (token, kind, nullptr, 0, &needed);
        std::vector<char> buffer (needed);
        if (needed == 0 || ! GetTokenInformation (token, kind, buffer.data(), needed, &needed))
            continue;
        const auto sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*> (buffer.data())->User.Sid
                                           : reinterpret_cast<TOKEN_OWNER*> (buffer.data())->Owner;
        ours = ours || EqualSid (owner, sid);
    }
    CloseHandle (token);
    return ours;
}

bool ownedByUs (HANDLE h)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo (h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const bool ours = owner != nullptr && isOurs (owner);
    LocalFree (descriptor);
    return ours;
}

// What was opened, never what a reparse point (a link, a junction) leads to: the handles are
// opened with FILE_FLAG_OPEN_REPARSE_POINT, and a reparse point itself is refused here.
bool isPlain (HANDLE h, bool directory, BY_HANDLE_FILE_INFORMATION& info)
{
    if (! GetFileInformationByHandle (h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return false;
    return ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == directory && ownedByUs (h);
}

// Attempts that never block until the lock is had or the time is up, as on Linux.
bool lockWithin (HANDLE h, int waitMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + waitMs;
    for (;;)
    {
        OVERLAPPED start {};
        if (LockFileEx (h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &start))
            return true;
        if (GetLastError() != ERROR_LOCK_VIOLATION || juce::Time::getMillisecondCounterHiRes() >= deadline)
            return false;
        juce::Thread::sleep (5);
    }
}

// Everyone may read, write, rename and delete what we open: other processes map the same tables,
// and one of them may replace a table of the wrong size.
constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A zeroed file of `size` bytes made beside the old one under a name nobody else has, and renamed
// over it through the handle that made it, so that what is mapped is the file this process made.
HANDLE replaceWithZeros (const juce::File& dir, const char* name, size_t size)
{
    juce::Random random;
    const auto target = dir.getChildFile (name).getFullPathName();
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto temporary = dir.getChildFile (juce::String (".") + name + "." + juce::String::toHexString (random.nextInt64()));
        HANDLE h = CreateFileW (temporary.getFullPathName().toWideCharPointer(), GENERIC_READ | GENERIC_WRITE | DELETE, shareAll,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (! isOpen (h) && GetLastError() == ERROR_FILE_EXISTS)
            continue;
        if (! isOpen (h))
            return INVALID_HANDLE_VALUE;

        const auto targetWide = target.toWideCharPointer();
        const auto nameBytes = (DWORD) (wcslen (targetWide) * sizeof (wchar_t));
        std::vector<char> rename (sizeof (FILE_RENAME_INFO) + nameBytes);
        auto* info = reinterpret_cast<FILE_RENAME_INFO*> (rename.data());
        info->ReplaceIfExists = TRUE;
        info->FileNameLength = nameBytes;
        memcpy (info->FileName, targetWide, nameBytes);

        LARGE_INTEGER end {};
        end.QuadPart = (LONGLONG) size;
        if (SetFilePointerEx (h, end, nullptr, FILE_BEGIN) && SetEndOfFile (h)
            && SetFileInformationByHandle (h, FileRenameInfo, info, (DWORD) rename.size()))
            return h;

        FILE_DISPOSITION_INFO gone { TRUE };
        SetFileInformationByHandle (h, FileDispositionInfo, &gone, sizeof (gone));
        CloseHandle (h);
        return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}
} // namespace

juce::File sharedDir()
{
    // The user's temporary folder is the user's alone, and a folder made in it inherits that.
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("QuorvelAudio");
    CreateDirectoryW (dir.getFullPathName().toWideCharPointer(), nullptr); // an existing folder is checked where it is used
    return dir;
}

SharedFolder::SharedFolder (const juce::File& dir, int lockWaitMs) : path (dir)
{
    // Without FILE_SHARE_DELETE nobody can rename or delete the folder while it is open here.
    folderHandle = CreateFileW (dir.getFullPathName().toWideCharPointer(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION info {};
    if (! isOpen (folderHandle) || ! isPlain (folderHandle, true, info))
        return;

    lockHandle = CreateFileW (path.getChildFile (".lock").getFullPathName().toWideCharPointer(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (! isOpen (lockHandle) || ! isPlain (lockHandle, false, info))
        return;
    current = lockWithin (lockHandle, lockWaitMs) ? State::usable : State::busy;
}

SharedFolder::~SharedFolder()
{
    if (current == State::usable)
    {
        OVERLAPPED start {};
        UnlockFileEx (lockHandle, 0, 1, 0, &start);
    }
    for (auto* h : { lockHandle, folderHandle })
        if (isOpen (h))
            CloseHandle (h);
}

SharedMapping::SharedMapping (const SharedFolder& folder, const char* name, size_t size)
{
    const auto dir = folder.location();
    if (dir == juce::File())
        return;

    HANDLE h = CreateFileW (dir.getChildFile (name).getFullPathName().toWideCharPointer(), GENERIC_READ | GENERIC_WRITE, shareAll,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const bool missing = ! isOpen (h) && GetLastError() == ERROR_FILE_NOT_FOUND;
    BY_HANDLE_FILE_INFORMATION info {};
    if (isOpen (h) && (! isPlain (h, false, info) || info.nNumberOfLinks != 1))
    {
        CloseHandle (h); // not ours to use, nor to replace
        h = INVALID_HANDLE_VALUE;
    }
    else if (missing || (isOpen (h) && (((uint64_t) info.nFileSizeHigh << 32) | info.nFileSizeLow) != size))
    {
        if (isOpen (h))
            CloseHandle (h);
        h = replaceWithZeros (dir, name, size);
    }
    if (! isOpen (h))
        return;

    // The view keeps the mapping, and the mapping the file, for as long as it lives.
    if (HANDLE section = CreateFileMappingW (h, nullptr, PAGE_READWRITE, 0, 0, nullptr))
    {
        if (void* mapped = MapViewOfFile (section, FILE_MAP_ALL_ACCESS, 0, 0, size))
        {
            bytes = static_cast<uint8_t*> (mapped);
            length = size;
        }
        CloseHandle (section);
    }
    CloseHandle (h);
}

SharedMapping::~SharedMapping()
{
    if (bytes != nullptr)
        UnmapViewOfFile (bytes);
}
} // namespace kel
