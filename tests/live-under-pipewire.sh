#!/usr/bin/env bash
# `dravix live` under a private PipeWire (its dummy driver at 48 kHz, 1024 frames a period) through
# PipeWire's JACK library, as `pw-jack` runs it: the record-and-compare test once more, then the
# README's virtual microphone, fed by the client. PipeWire does not wait for a client that is
# woken late, and at 128 frames this machine wakes them late often enough to lose periods, which
# no comparison survives.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tests="$1"
dravix="$2"
eval "$("$here/pipewire-private.sh" start --quantum 1024 --mic)"
live=""
trap '[ -n "$live" ] && kill "$live" 2>/dev/null; "$here/pipewire-private.sh" stop "$DRAVIX_PW_DIR"' EXIT

# Even at 1024 frames a late wake-up now and then costs a period (about one run in four here), and
# a lost period spoils that run's comparison: a second run decides.
compare() { DRAVIX_LIVE_SERVER=external pw-jack "$tests" --gtest_filter='Live.PassesWhatTheRendererMakesOfTheSameSignalAtTwoPeriods'; }
compare || { echo "a second run, in case the first lost a period"; compare; }

pw-jack "$dravix" live --quiet --connect-output "Dravix Microphone:input_FL" \
    --connect-output "Dravix Microphone:input_FR" &
live=$!
for _ in $(seq 100); do
    links="$(pw-link -l)"
    grep -A1 '^dravix-mic:input_FR' <<<"$links" | grep -q 'Dravix:out_2' && break
    sleep 0.1
done
echo "$links"
grep -A1 '^dravix-mic:input_FL' <<<"$links" | grep -q 'Dravix:out_1' || { echo "the microphone is not fed"; exit 1; }
grep -A1 '^dravix-mic:input_FR' <<<"$links" | grep -q 'Dravix:out_2' || { echo "the microphone is not fed"; exit 1; }
kill -TERM "$live"
wait "$live"
live=""
echo "the virtual microphone was fed, and the client ended cleanly"
