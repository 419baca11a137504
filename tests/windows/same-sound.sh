#!/usr/bin/env bash
# The Windows VST3, loaded from its library by the framework's host built for Windows and run
# under Wine, sounds as the Linux build does: on the suite's voice signal at its defaults and with
# every stage on (set through the host's parameters), both against the suite's golden renders; on
# the example file with the example preset against the Linux VST3's render of it; and a state
# saved on either side restores on the other to the same sound.
#   same-sound.sh WINDOWS_HOST WINDOWS_VST3_LIBRARY LINUX_HOST LINUX_VST3 SOURCE_DIR
set -euo pipefail
windows_host="$1" windows_vst3="$2" linux_host="$3" linux_vst3="$4" root="$5"
golden="$root/tests/golden"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The same compiler builds both, but the C runtimes' exp, log and trigonometry (msvcrt's against
# glibc's) round the odd result differently, and the compressor and the dynamic bands carry such
# a difference on: with every stage on the two differ by up to 4e-5 (below -87 dBFS), at the
# defaults and with the example preset not at all. A parameter or state that failed to arrive
# differs by far more.
tolerance=1e-4
everything_on=(gain=6 hpf=80 gatebyp=0 gate=-45 nrbyp=0 nr=14 body=6 clar=4 thr=-26 enh=60 enhs=2 harshbyp=0
               harsh=30 out=-2 fq1on=1 fq1t=3 fq1f=70 fq1q=2 fq2on=1 fq2f=300 fq2g=-3 fq2dyn=1 fq3on=1 fq3t=2
               fq3f=7000 fq3g=2 fq3dyn=1 fq3rng=-4 fq4on=1 fq4t=5 fq4f=12000 fq4g=3)
settings=()
for s in "${everything_on[@]}"; do settings+=(--set "$s"); done

windows() { wine "$windows_host" render "$windows_vst3" "$@"; }
linux() { "$linux_host" render "$linux_vst3" "$@"; }
status=0
same() {
    local what="$1" expected="$2" actual="$3"
    if "$linux_host" compare "$expected" "$actual" "$tolerance" > "$work/said"; then
        echo "ok: $what: $(cat "$work/said")"
    else
        echo "FAILED: $what: $(cat "$work/said")"
        status=1
    fi
}

windows "$work/w-default.wav" --voice-signal
same "defaults, Windows against the golden render" "$golden/default.wav" "$work/w-default.wav"

windows "$work/w-on.wav" --voice-signal "${settings[@]}" --save-state "$work/windows.state"
same "every stage on, Windows against the golden render" "$golden/everything-on.wav" "$work/w-on.wav"

linux "$work/l-example.wav" --input "$root/examples/noisy-voice.wav" --state "$root/examples/voice-clean.preset"
windows "$work/w-example.wav" --input "$root/examples/noisy-voice.wav" --state "$root/examples/voice-clean.preset"
same "the example preset on the example file, Windows against Linux" "$work/l-example.wav" "$work/w-example.wav"

linux "$work/l-on.wav" --voice-signal "${settings[@]}" --save-state "$work/linux.state"
windows "$work/w-from-linux.wav" --voice-signal --state "$work/linux.state"
same "a state saved on Linux, restored on Windows" "$work/l-on.wav" "$work/w-from-linux.wav"
linux "$work/l-from-windows.wav" --voice-signal --state "$work/windows.state"
same "a state saved on Windows, restored on Linux" "$work/l-on.wav" "$work/l-from-windows.wav"
exit $status
