#!/usr/bin/env bash
# CPU share of the process with one open editor (drawer open) under Xvfb, in per cent of one core
# over 20 s: idle with no audio device, idle with the processor running on silence, and busy with
# the example recording played in a loop (each the median of three runs). Beside each, the floor:
# the same process with an empty framework window of the editor's size instead of the editor
# (median of three), so that the editor's own cost is the difference. For reference, the same
# process without any window, once each: what the processor and its background work cost by
# themselves.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/dravix" params > /dev/null # sets the machine up and builds what is out of date
cmake --build "$root/build" --target dravix_editor_load > /dev/null
load="$root/build/bench/dravix_editor_load"
speech="$root/examples/noisy-voice.wav"
export TMPDIR="$(mktemp -d)"
trap 'rm -rf "$TMPDIR"' EXIT

run() { xvfb-run -a -s "-screen 0 1920x1080x24" "$load" --seconds 20 "$@"; }
median() { for _ in 1 2 3; do run "$@"; done | sort -n | sed -n 2p; }

idle=$(median --audio none) idle_floor=$(median --empty-window --audio none)
silent=$(median --audio silence) silent_floor=$(median --empty-window --audio silence)
busy=$(median --audio "$speech") busy_floor=$(median --empty-window --audio "$speech")
printf 'with the editor open:  idle (no audio) %s   idle (silence) %s   busy (speech) %s\n' "$idle" "$silent" "$busy"
printf 'empty window (floor):  idle (no audio) %s   idle (silence) %s   busy (speech) %s\n' \
    "$idle_floor" "$silent_floor" "$busy_floor"
printf 'without any window:    no audio %s   silence %s   speech %s\n' \
    "$(run --no-editor --audio none)" "$(run --no-editor --audio silence)" "$(run --no-editor --audio "$speech")"
