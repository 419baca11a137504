#!/usr/bin/env bash
# ./dravix runs the renderer straight away when nothing changed since its last build: no package
# query, no build step. A touched source file, or one added to a source folder, makes the next call
# build again. Package queries and build steps are seen through logging stand-ins on the PATH.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
shims="$(mktemp -d)"
log="$shims/calls.log"
probe="$root/tools/dravix/.launcher-probe"
trap 'rm -rf "$shims" "$probe"' EXIT
for tool in dpkg-query cmake; do
    real="$(command -v "$tool")"
    printf '#!/bin/sh\necho %s >> "%s"\nexec "%s" "$@"\n' "$tool" "$log" "$real" > "$shims/$tool"
    chmod +x "$shims/$tool"
done
export PATH="$shims:$PATH"

fail() { echo "FAIL: $*" >&2; exit 1; }
call() { : > "$log"; "$root/dravix" params > /dev/null; }
runs_at_once() { call; [ ! -s "$log" ] || fail "$1"; }
rebuilds() { call; grep -q cmake "$log" || fail "$1"; }

call # brings the renderer up to date, however it was left
runs_at_once "a call with nothing changed queried packages or built"
touch "$root/tools/dravix/main.cpp"
rebuilds "a touched source file did not rebuild"
runs_at_once "the call after the rebuild built again"
touch "$probe"
rebuilds "a file added to a source folder did not rebuild"
echo "launcher: 1 passed, 0 failed"
