/*
 * Installs a process-wide Xlib handler that swallows protocol errors, not I/O failures.
 */
#include "XErrors.h"

#include <X11/Xlib.h>

void ignoreXErrors()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}
