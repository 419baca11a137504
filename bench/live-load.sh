#!/usr/bin/env bash
# `dravix live`'s cost at 48 kHz and 128 frames a period with the example preset, on a private
# jackd (dummy backend), against the same chain offline: the server's DSP load, the client's
# callback and its process thread in times real time, beside Chain/VoicePreset (the offline chain
# in 512-sample blocks) and Chain/VoicePreset128 (in 128-sample blocks). Run twice: with the
# server and the client free to move between cores, and with both held on one.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/dravix" params > /dev/null # sets the machine up and builds what is out of date
cmake --build "$root/build" --target dravix_live_load dravix_bench > /dev/null

measure() {
    export JACK_DEFAULT_SERVER="dravix-bench-$$"
    "$@" jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 128 > /dev/null 2>&1 &
    local server=$!
    for _ in $(seq 50); do jack_lsp > /dev/null 2>&1 && break; sleep 0.1; done
    "$@" "$root/build/bench/dravix_live_load" 20 || true
    kill $server
    wait $server 2>/dev/null || true
}

echo "free to move:   $(measure env)"
echo "on one core:    $(measure taskset -c 1)"
"$root/build/bench/dravix_bench" --benchmark_filter='Chain/VoicePreset' --benchmark_min_time=3 2>/dev/null | grep Chain/
