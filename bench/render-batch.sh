#!/usr/bin/env bash
# The renderer as a whole process on a 10-minute stereo 48 kHz WAV of voice-like material with
# the example preset, each ratio the median of alternating pairs:
#   - CPU (user + system) of dravix against ffmpeg's comparable single-threaded voice chain
#     (highpass, afftdn, agate, acompressor, two equalizers, deesser);
#   - CPU with --loudness -16 against without;
#   - wall time of a batch of 8 such files with --jobs 2 against --jobs 1;
#   - peak memory for a 60-minute file against the 10-minute one.
# usage: bench/render-batch.sh [PAIRS]   (default 3)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
pairs="${1:-3}"
"$root/dravix" params > /dev/null # sets the machine up and builds what is out of date
dravix="$root/build/dravix"
preset="$root/examples/voice-clean.preset"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Phrases of a buzz rich in harmonics with a syllable envelope, pauses between them, a noise bed.
voice="(0.3*sin(2*PI*140*t)+0.15*sin(2*PI*280*t)+0.08*sin(2*PI*2600*t)+0.03*sin(2*PI*6500*t))*gt(sin(2*PI*0.35*t)\,0.1)*(0.6+0.4*sin(2*PI*4*t))"
ffmpeg -v error -y -f lavfi -i "aevalsrc=$voice+0.004*(random(0)-0.5)|$voice*0.9+0.004*(random(1)-0.5):s=48000:d=600" \
    -c:a pcm_s16le "$work/ten.wav"
ffmpeg -v error -y -stream_loop 5 -i "$work/ten.wav" -c copy "$work/sixty.wav"
mkdir "$work/batch"
for i in $(seq 8); do ln "$work/ten.wav" "$work/batch/take$i.wav"; done

# CPU seconds (user + system) of a command; its output goes nowhere.
cpu() { /usr/bin/time -f "%U %S" -o "$work/time" "$@" > /dev/null 2>&1; awk '{ print $1 + $2 }' "$work/time"; }
wall() { /usr/bin/time -f "%e" -o "$work/time" "$@" > /dev/null 2>&1; cat "$work/time"; }
peak() { /usr/bin/time -f "%M" -o "$work/time" "$@" > /dev/null 2>&1; cat "$work/time"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

ffmpeg_chain=(ffmpeg -v error -y -filter_threads 1 -i "$work/ten.wav" -af
    "highpass=f=80,afftdn=nr=12,agate=threshold=0.01,acompressor=threshold=0.1:ratio=3,equalizer=f=200:t=q:w=1:g=2,equalizer=f=3500:t=q:w=1:g=3,deesser"
    "$work/ffmpeg.wav")
render=("$dravix" render "$work/ten.wav" "$work/out.wav" --preset "$preset" --jobs 1)

against_ffmpeg=() loudness=() batch=()
for _ in $(seq "$pairs"); do
    ours=$(cpu "${render[@]}") theirs=$(cpu "${ffmpeg_chain[@]}")
    against_ffmpeg+=("$(ratio "$ours" "$theirs")")
    echo "  cpu: dravix $ours s, ffmpeg $theirs s" >&2
    plain=$(cpu "${render[@]}") measured=$(cpu "${render[@]}" --loudness -16)
    loudness+=("$(ratio "$measured" "$plain")")
    echo "  cpu: without --loudness $plain s, with $measured s" >&2
    one=$(wall "$dravix" render "$work/batch" -o "$work/b1" --overwrite --preset "$preset" --jobs 1)
    two=$(wall "$dravix" render "$work/batch" -o "$work/b2" --overwrite --preset "$preset" --jobs 2)
    batch+=("$(ratio "$two" "$one")")
    echo "  wall: 8 files --jobs 1 $one s, --jobs 2 $two s" >&2
done
ten=$(peak "${render[@]}") sixty=$(peak "$dravix" render "$work/sixty.wav" "$work/out.wav" --preset "$preset")

echo "dravix / ffmpeg CPU:            $(printf '%s\n' "${against_ffmpeg[@]}" | median)   (at most 0.5)"
echo "--loudness / plain CPU:         $(printf '%s\n' "${loudness[@]}" | median)   (at most 1.15)"
echo "--jobs 2 / --jobs 1 wall:       $(printf '%s\n' "${batch[@]}" | median)   (at most 0.6)"
echo "60 min / 10 min peak memory:    $(ratio "$sixty" "$ten")   ($sixty KB against $ten KB; at most 1.10)"
