#!/usr/bin/env bash
# The Windows binaries need nothing but Windows' own DLLs: every DLL each one imports is one that
# a Windows installation holds in its system folder (here that of the Wine prefix the tests run
# in), none of MinGW's runtime nor a library of ours.
#   WINEPREFIX=... system-imports.sh BINARY...
set -euo pipefail
system="${WINEPREFIX:-$HOME/.wine}/drive_c/windows/system32"
[ -d "$system" ] || { echo "no system folder $system"; exit 1; }
status=0
for binary in "$@"; do
    imports="$(x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^\s*DLL Name: //p')"
    [ -n "$imports" ] || { echo "FAILED: $binary imports nothing, or is no Windows binary"; status=1; continue; }
    for dll in $imports; do
        if [ -z "$(find "$system" -maxdepth 1 -iname "$dll" -print -quit)" ]; then
            echo "FAILED: $(basename "$binary") imports $dll, which Windows does not have"
            status=1
        fi
    done
    echo "$(basename "$binary"): $(echo $imports)"
done
exit $status
