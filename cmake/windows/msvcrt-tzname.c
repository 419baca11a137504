/* Built with clang for Windows, the framework asks the C runtime for the time zone's names with
   _get_tzname, which Microsoft's newer runtimes have and MinGW's msvcrt has not; msvcrt gives the
   same names as _tzname. The framework's call goes through the slot of a function imported from
   the runtime's DLL, so this fills that slot. */
#include <errno.h>
#include <string.h>
#include <time.h>

static errno_t __cdecl timeZoneName (size_t* length, char* buffer, size_t size, int index)
{
    if (length == NULL || index < 0 || index > 1 || (buffer == NULL && size != 0))
        return EINVAL;
    const char* name = _tzname[index];
    *length = strlen (name) + 1;
    if (buffer == NULL)
        return 0;
    if (size < *length)
    {
        if (size > 0)
            buffer[0] = 0;
        return ERANGE;
    }
    memcpy (buffer, name, *length);
    return 0;
}

errno_t (__cdecl* __imp__get_tzname) (size_t*, char*, size_t, int) = timeZoneName;
