#pragma once

// Without a window manager some of a window's properties name atoms nobody made; a host ignores
// such errors, where Xlib's own handler would end the process. Tests that put windows on the
// screen call this first.
void ignoreXErrors();
