#!/usr/bin/env bash
# `dravix live` under a private PipeWire (its dummy driver at 48 kHz, 1024 frames a period) through
# PipeWire's JACK library, as `pw-jack` runs it: the record-and-compare test once more; then the
# README's microphone under PipeWire itself. PipeWire does not wait for a client that is
# woken late, and at 128 frames this machine wakes them late often enough to lose periods, which
# no comparison survives.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tests="$1"
dravix="$2"
eval "$("$here/pipewire-private.sh" start --quantum 1024)"
live=""
trap '[ -n "$live" ] && kill "$live" 2>/dev/null; "$here/pipewire-private.sh" stop "$DRAVIX_PW_DIR"' EXIT

# Even at 1024 frames a late wake-up now and then costs a period (about one run in four here), and
# a lost period spoils that run's comparison: a second run decides.
compare() { DRAVIX_LIVE_SERVER=external pw-jack "$tests" --gtest_filter='Live.PassesWhatTheRendererMakesOfTheSameSignalAtTwoPeriods'; }
compare || { echo "a second run, in case the first lost a period"; compare; }

# The README's microphone, one command: `dravix live --pipewire` cleans the default source (a
# player of the noisy voice that appears after it, as a headset does) into "Dravix Microphone",
# and pw-record records that as any program would. What it records is the offline render's
# loudness and noise floor, far under the voice's own.
work="$(mktemp -d)"
recorder=""
trap 'for p in $live $recorder; do kill "$p" 2>/dev/null; done; rm -rf "$work"; "$here/pipewire-private.sh" stop "$DRAVIX_PW_DIR"' EXIT
# The example in stereo, as a headset's two channels bring it.
voice="$work/voice.wav"
ffmpeg -loglevel error -i "$here/../examples/noisy-voice.wav" -ac 2 "$voice"
"$dravix" live --pipewire --preset noisy-room --quiet &
live=$!
for _ in $(seq 100); do pw-cli ls Node | grep -q '"dravix-microphone"' && break; sleep 0.1; done
pw-record --target "Dravix Microphone" --format f32 "$work/recorded.wav" &
recorder=$!
sleep 0.5
pw-cat --playback -P '{ media.class = "Audio/Source" node.name = "dravix-test-voice" }' "$voice"
sleep 1
kill -INT "$recorder"
wait "$recorder" || true
recorder=""
kill -TERM "$live"
wait "$live"
live=""
"$dravix" render "$voice" "$work/rendered.wav" --preset noisy-room > /dev/null
figures() { "$dravix" measure "$1" | awk 'NR == 2 { print $1, $5 }'; }
read -r recordedLufs recordedNoise < <(figures "$work/recorded.wav")
read -r renderedLufs renderedNoise < <(figures "$work/rendered.wav")
read -r _ voiceNoise < <(figures "$voice")
echo "recorded: $recordedLufs LUFS, noise $recordedNoise dBFS; rendered: $renderedLufs LUFS, noise $renderedNoise dBFS; the voice's noise $voiceNoise dBFS"
awk -v a="$recordedLufs" -v b="$renderedLufs" -v n="$recordedNoise" -v m="$renderedNoise" -v v="$voiceNoise" \
    'BEGIN { d = a - b; e = n - m; exit !(d < 0.5 && d > -0.5 && e < 3 && e > -3 && n < v - 20) }' \
    || { echo "pw-record did not record what the renderer makes of the voice"; exit 1; }
echo "pw-record recorded the cleaned voice from the microphone, and the client ended cleanly"
