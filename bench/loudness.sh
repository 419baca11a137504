#!/usr/bin/env bash
# What --loudness costs. On a 12-minute stereo 48 kHz file of voice-like material with plosive
# peaks (a peak-to-loudness ratio near 20 dB, so that -16 LUFS under -1 dBTP needs the limiter),
# side by side in one run, each figure the median of PAIRS runs:
#   - CPU (user + system) of `dravix render --preset podcast-quiet-room` with and without
#     --loudness -16, into WAV and into MP3;
#   - CPU of ffmpeg's two-pass loudnorm to -16 LUFS, -1 dBTP on the same file (measure, then
#     apply with the measured values), which does no cleaning at all;
#   - the loudness and true peak each output reaches, by ffmpeg's ebur128 meter.
# With --instructions instead, the instructions callgrind counts on 30 s of the same material,
# which repeat to the last few while other work loads the machine: a plain render, --loudness -23
# (one static gain), --loudness -10 (heavy limiting, near half the time), into WAV and into MP3.
# usage: bench/loudness.sh [PAIRS]   (default 3)
#        bench/loudness.sh --instructions
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
instructions=false
[ "${1:-}" = --instructions ] && instructions=true && shift
pairs="${1:-3}"
"$root/dravix" params > /dev/null # sets the machine up and builds what is out of date
dravix="$root/build/dravix"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

voice="(0.3*sin(2*PI*140*t)+0.15*sin(2*PI*280*t)+0.08*sin(2*PI*2600*t)+0.03*sin(2*PI*6500*t))*gt(sin(2*PI*0.35*t)\,0.1)*(0.6+0.4*sin(2*PI*4*t))*0.3"
plosive="0.8*exp(-200*mod(t\,1.7))*sin(2*PI*90*t)"
seconds=720
$instructions && seconds=30
ffmpeg -v error -y -f lavfi -i "aevalsrc=$voice+$plosive+0.002*(random(0)-0.5)|$voice*0.9+$plosive+0.002*(random(1)-0.5):s=48000:d=$seconds" \
    -c:a pcm_s16le "$work/speech.wav"

if $instructions; then
    # A render forks to check its input's header; the last count is the render's own.
    count() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$dravix" render "$work/speech.wav" --preset podcast-quiet-room "$@" \
                  2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p' | tail -1; }
    for format in wav mp3; do
        plain=$(count "$work/plain.$format")
        echo "render to ${format^^}:         $plain instructions"
        for target in -23 -10; do
            loud=$(count "$work/loud.$format" --loudness "$target")
            echo "  with --loudness $target:   $loud ($(awk -v a="$loud" -v b="$plain" 'BEGIN { printf "%.3fx", a / b }'))"
        done
    done
    exit 0
fi

cpu() { /usr/bin/time -f "%U %S" -o "$work/time" "$@" > /dev/null 2>&1; awk '{ print $1 + $2 }' "$work/time"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
meter() { ffmpeg -nostats -hide_banner -i "$1" -af ebur128=peak=true -f null - 2>&1 \
    | awk '/I:/ { i = $2 } /Peak:/ { p = $2 } END { printf "%s LUFS, %s dBTP", i, p }'; }
# ffmpeg's loudnorm in its two passes, as a script of its own so that `time` measures both.
cat > "$work/loudnorm.sh" <<'SCRIPT'
#!/usr/bin/env bash
set -euo pipefail
in="$1" out="$2"
measured=$(ffmpeg -hide_banner -nostats -i "$in" -af loudnorm=I=-16:TP=-1:LRA=11:print_format=json -f null - 2>&1 | sed -n '/^{/,/^}/p')
get() { sed -n "s/.*\"$1\" : \"\([^\"]*\)\".*/\1/p" <<<"$measured"; }
ffmpeg -v error -y -i "$in" -af "loudnorm=I=-16:TP=-1:LRA=11:measured_I=$(get input_i):measured_TP=$(get input_tp):measured_LRA=$(get input_lra):measured_thresh=$(get input_thresh):offset=$(get target_offset):linear=true" -ar 48000 "$out"
SCRIPT
chmod +x "$work/loudnorm.sh"

render=("$dravix" render "$work/speech.wav" --preset podcast-quiet-room)
declare -A runs
for _ in $(seq "$pairs"); do
    runs[plain]+="$(cpu "${render[@]}" "$work/plain.wav") "
    runs[loud]+="$(cpu "${render[@]}" "$work/loud.wav" --loudness -16) "
    runs[plainmp3]+="$(cpu "${render[@]}" "$work/plain.mp3") "
    runs[loudmp3]+="$(cpu "${render[@]}" "$work/loud.mp3" --loudness -16) "
    runs[loudnorm]+="$(cpu "$work/loudnorm.sh" "$work/speech.wav" "$work/loudnorm.wav") "
done
m() { tr ' ' '\n' <<<"${runs[$1]}" | grep . | median; }
echo "input:                         $(meter "$work/speech.wav")"
echo "render to WAV:                 $(m plain) CPU-s"
echo "  with --loudness -16:         $(m loud) CPU-s ($(awk -v a="$(m loud)" -v b="$(m plain)" 'BEGIN { printf "%.2fx", a / b }')), $(meter "$work/loud.wav")"
echo "render to MP3:                 $(m plainmp3) CPU-s"
echo "  with --loudness -16:         $(m loudmp3) CPU-s ($(awk -v a="$(m loudmp3)" -v b="$(m plainmp3)" 'BEGIN { printf "%.2fx", a / b }')), $(meter "$work/loud.mp3")"
echo "ffmpeg two-pass loudnorm:      $(m loudnorm) CPU-s ($(awk -v a="$(m loudnorm)" -v b="$(m loud)" 'BEGIN { printf "%.2fx", a / b }') ours to WAV), $(meter "$work/loudnorm.wav")"
