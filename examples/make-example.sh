#!/usr/bin/env bash
# Makes examples/noisy-voice.wav: synthetic speech in phrases with a steady hiss and hum bed
# under it, as a room recording would have. Pass --clean DIR to also keep the clean speech.
# Needs espeak-ng and sox (apt-get install espeak-ng sox).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

espeak-ng -v en-us -s 150 -p 45 -w "$work/a.wav" "Good morning, and welcome to the show."
espeak-ng -v en-us -s 150 -p 45 -w "$work/b.wav" "Today we talk about cleaning up voice recordings."
sox -R "$work/a.wav" -r 44100 -b 16 -c 1 "$work/a44.wav" gain -n -6 pad 0.6 0.9
sox -R "$work/b.wav" -r 44100 -b 16 -c 1 "$work/b44.wav" gain -n -6 pad 0 0.8
sox -R "$work/a44.wav" "$work/b44.wav" "$work/clean.wav"

length="$(soxi -D "$work/clean.wav")"
sox -R -n -r 44100 -b 16 -c 1 "$work/hiss.wav" synth "$length" pinknoise vol -42 dB
sox -R -n -r 44100 -b 16 -c 1 "$work/hum.wav" synth "$length" sine 60 vol -52 dB
sox -R -m -v 1 "$work/clean.wav" -v 1 "$work/hiss.wav" -v 1 "$work/hum.wav" "$here/noisy-voice.wav"

if [ "${1:-}" = "--clean" ]; then
    cp "$work/clean.wav" "${2:?--clean needs a folder}/clean-voice.wav"
fi
