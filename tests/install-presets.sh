#!/usr/bin/env bash
# ./dravix install, with a private HOME, puts the named presets where VST3 hosts on Linux look for
# a user's presets, and the framework's VST3 host applies each one found there as the renderer does;
# a system-wide install puts them in the system's preset folder.
#   install-presets.sh DRAVIX_TESTS
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tests="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

HOME="$home" "$root/dravix" install > /dev/null
folder="$home/.vst3/presets/Quorvel Audio/KEL Dravix"
for name in podcast-quiet-room noisy-room voice-over-close gentle-cleanup; do
    [ -s "$folder/$name.vstpreset" ] || fail "$name.vstpreset is not in $folder"
done
[ -d "$home/.lv2/KEL Dravix.lv2" ] || fail "the LV2 bundle is not in ~/.lv2"

DRAVIX_VST3_PRESETS_ROOT="$home/.vst3/presets" "$tests" --gtest_filter='BuiltIn/NamedPreset.TheVst3Host*' > "$home/run.log" 2>&1 \
    || { cat "$home/run.log" >&2; fail "the installed presets do not render as the renderer does"; }
cmake --install "$root/build" --prefix "$home/usr" > /dev/null
for name in podcast-quiet-room noisy-room voice-over-close gentle-cleanup; do
    cmp -s "$folder/$name.vstpreset" "$home/usr/share/vst3/presets/Quorvel Audio/KEL Dravix/$name.vstpreset" \
        || fail "$name.vstpreset is not in the system-wide preset folder"
done
[ -f "$home/usr/lib/lv2/KEL Dravix.lv2/presets.ttl" ] || fail "the LV2 bundle is not in lib/lv2"
echo "install: 1 passed, 0 failed"
