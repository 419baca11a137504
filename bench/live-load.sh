#!/usr/bin/env bash
# `dravix live`'s cost at 48 kHz with the example preset, against the same chain offline. First at
# 128 frames a period on a private jackd (dummy backend): the server's DSP load, the client's
# callback and its process thread in times real time, beside Chain/VoicePreset (the offline chain
# in 512-sample blocks) and Chain/VoicePreset128 (in 128-sample blocks), with the server and the
# client free to move between cores and with both held on one. Then a period at a time, 1024, 256
# and 64 frames, the same client on jackd, under PipeWire through its JACK library, and as the
# PipeWire microphone, on a private PipeWire's dummy driver: the microseconds a period of the
# callback and of its thread.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/dravix" params > /dev/null # sets the machine up and builds what is out of date
cmake --build "$root/build" --target dravix_live_load dravix_bench > /dev/null
load="$root/build/bench/dravix_live_load"

# PERIOD [COMMAND PREFIX...]
on_jackd() {
    local period=$1; shift
    export JACK_DEFAULT_SERVER="dravix-bench-$$"
    "$@" jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p "$period" > /dev/null 2>&1 &
    local server=$!
    for _ in $(seq 50); do jack_lsp > /dev/null 2>&1 && break; sleep 0.1; done
    "$@" "$load" 20 || true
    kill $server
    wait $server 2>/dev/null || true
    unset JACK_DEFAULT_SERVER
}

# QUANTUM
on_pipewire() (
    eval "$("$root/tests/pipewire-private.sh" start --quantum "$1" 2> /dev/null)"
    trap '"$root/tests/pipewire-private.sh" stop "$DRAVIX_PW_DIR"' EXIT
    echo "  pw-jack:      $(pw-jack "$load" 20 || true)"
    echo "  --pipewire:   $("$load" 20 --pipewire || true)"
)

echo "free to move:   $(on_jackd 128 env)"
echo "on one core:    $(on_jackd 128 taskset -c 1)"
"$root/build/bench/dravix_bench" --benchmark_filter='Chain/VoicePreset' --benchmark_min_time=3 2>/dev/null | grep Chain/
for period in 1024 256 64; do
    echo "$period frames:"
    echo "  jackd:        $(on_jackd "$period" env)"
    on_pipewire "$period"
done
