#!/usr/bin/env bash
# Private PipeWire instance for automated tests of `dravix live`, through pw-jack
# and in PipeWire itself.
#
# Starts a session bus, pipewire and wireplumber (optionally pipewire-pulse)
# inside a fresh temporary folder, with no sound card: the graph is clocked by
# PipeWire's stock "Dummy-Driver" at 48 kHz.  Nothing outside that folder is
# used or changed, so it is safe on a developer's desktop that already runs
# PipeWire, and on CI.
#
# Usage:
#   eval "$(tests/pipewire-private.sh start [--pulse] [--quantum N])"
#   trap 'tests/pipewire-private.sh stop "$DRAVIX_PW_DIR"' EXIT
#   pw-jack ./my-jack-client ...
#   tests/pipewire-private.sh stop "$DRAVIX_PW_DIR"
#
#   start     prints `export NAME=value` lines, only once everything answers.
#             --pulse     also run pipewire-pulse (for pactl / parecord checks)
#             --quantum N default period in frames (default 1024)
#   stop DIR  ends the processes started for DIR and removes DIR; a DIR that
#             is already gone is fine, so an EXIT trap may call it again.
#
# Needs (installs nothing itself), Debian 12 packages: pipewire pipewire-bin
# pipewire-jack wireplumber dbus-daemon jackd2 (for jack_lsp), plus
# pipewire-pulse pulseaudio-utils for --pulse.
set -euo pipefail

readonly MARKER=.dravix-pipewire-private   # proves a DIR was made by this script
readonly TIMEOUT_S=${DRAVIX_PW_TIMEOUT:-20}

die() { echo "pipewire-private: $*" >&2; exit 1; }
now_ms() { date +%s%3N; }

# A pid file is trusted only while that pid still runs the program we started:
# pids get reused, and stop must never signal somebody else's process.
pid_is_ours() {   # PIDFILE
    local pid comm stat want
    want=${1##*/}; want=${want%.pid}
    { read -r pid <"$1"; } 2>/dev/null || return 1
    [[ $pid =~ ^[0-9]+$ ]] || return 1
    { read -r comm <"/proc/$pid/comm" && read -r stat <"/proc/$pid/stat"; } 2>/dev/null || return 1
    # "setsid" only in the instant before it execs the daemon (see spawn).
    [[ $comm == "$want" || $comm == setsid ]] || return 1
    # A zombie has already exited; it only waits for its parent to reap it.
    stat=${stat##*) }
    [[ ${stat%% *} != Z ]]
}

# Runs one daemon detached from the caller: own session and process group
# (so stop can signal the group and catch any helper it forks), stdin and
# stdout away from the caller (so `$(... start)` does not wait for them).
spawn() {   # NAME CMD...
    local name=$1; shift
    setsid "$@" </dev/null >"$DIR/log/$name.log" 2>&1 &
    echo $! >"$DIR/pids/$name.pid"
}

# Polls CMD every 20 ms until it succeeds or the start deadline passes.
wait_for() {   # WHAT CMD...
    local what=$1; shift
    until "$@" >/dev/null 2>&1; do
        (( $(now_ms) < DEADLINE )) || { echo "pipewire-private: timed out waiting for $what" >&2; return 1; }
        sleep 0.02
    done
}

# grep reads all input (no -q): with pipefail an early exit would turn the
# writer's SIGPIPE into a spurious failure.
has_node() { pw-cli ls Node | grep -F "node.name = \"$1\"" >/dev/null; }
# WirePlumber creates the "default" metadata once its policy scripts run.
wp_ready() { pw-metadata -n default | grep '^Found "default"' >/dev/null; }

write_config() {
    # A session bus without service directories: nothing can be
    # bus-activated, so no process appears that stop would not know about.
    cat >"$DIR/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$DIR/run/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF

    # Drop-ins go beside the stock /usr/share/pipewire/pipewire.conf, which
    # already defines the Dummy-Driver node (checked below); we only pin the
    # clock so every run sees the same rate and period.
    local d=$DIR/config/pipewire/pipewire.conf.d
    mkdir -p "$d"
    cat >"$d/50-dravix-test-clock.conf" <<EOF
context.properties = {
    default.clock.rate          = 48000
    default.clock.allowed-rates = [ 48000 ]
    default.clock.quantum       = $QUANTUM
    default.clock.min-quantum   = 16
    default.clock.max-quantum   = 2048
    # The stock file raises min-quantum to 1024 when it detects a virtual
    # machine; tests forcing 128 on a VM-hosted CI must not be clamped.
    vm.overrides = { default.clock.min-quantum = 16 }
}
EOF
}

cmd_start() {
    local pulse=0
    QUANTUM=1024
    while (( $# )); do
        case $1 in
            --pulse) pulse=1 ;;
            --quantum) QUANTUM=${2:?--quantum needs a value}; shift ;;
            *) die "unknown option: $1" ;;
        esac
        shift
    done
    [[ $QUANTUM =~ ^[0-9]+$ ]] || die "bad quantum: $QUANTUM"
    local tool
    for tool in dbus-daemon pipewire wireplumber pw-cli pw-metadata pw-jack jack_lsp; do
        command -v "$tool" >/dev/null || die "missing $tool (install the packages listed at the top)"
    done
    if (( pulse )); then
        if ! command -v pipewire-pulse >/dev/null || ! command -v pactl >/dev/null; then
            die "--pulse needs pipewire-pulse and pulseaudio-utils"
        fi
    fi

    DIR=$(mktemp -d "${TMPDIR:-/tmp}/dravix-pw.XXXXXX")
    touch "$DIR/$MARKER"
    mkdir -p "$DIR/log" "$DIR/pids" "$DIR/config" "$DIR/state" "$DIR/data"
    mkdir -m 0700 "$DIR/run"    # as private as a real XDG_RUNTIME_DIR
    write_config

    # A failed start must not leave half an instance behind.
    trap 'rc=$?; if (( rc )); then for f in "$DIR"/log/*.log; do echo "== $f" >&2; tail -n 20 "$f" >&2; done; cmd_stop "$DIR" >&2 || true; fi' EXIT

    # Every variable that could point a daemon or client at the user's real
    # session is set here; config-location overrides are dropped so the stock
    # files plus our drop-ins are what runs.
    unset PIPEWIRE_CONFIG_DIR PIPEWIRE_CONFIG_NAME PIPEWIRE_CONFIG_PREFIX PIPEWIRE_CORE \
          PIPEWIRE_QUANTUM PIPEWIRE_LATENCY PIPEWIRE_RATE PIPEWIRE_PROPS WIREPLUMBER_CONFIG_DIR \
          PULSE_SERVER PULSE_RUNTIME_PATH PULSE_CLIENTCONFIG
    export XDG_RUNTIME_DIR=$DIR/run PIPEWIRE_RUNTIME_DIR=$DIR/run PIPEWIRE_REMOTE=pipewire-0 \
           XDG_CONFIG_HOME=$DIR/config XDG_STATE_HOME=$DIR/state XDG_DATA_HOME=$DIR/data \
           DBUS_SESSION_BUS_ADDRESS=unix:path=$DIR/run/bus
    (( ! pulse )) || export PULSE_SERVER=unix:$DIR/run/pulse/native PULSE_RUNTIME_PATH=$DIR/run/pulse

    local t0; t0=$(now_ms)
    DEADLINE=$(( t0 + TIMEOUT_S * 1000 ))

    spawn dbus-daemon dbus-daemon --config-file="$DIR/bus.conf" --nofork --nopidfile
    wait_for "session bus" test -S "$DIR/run/bus"

    spawn pipewire pipewire
    wait_for "pipewire" pw-cli info 0
    # Without a driver nothing is clocked and JACK clients would get no
    # process callbacks; fail here rather than in a confusing test.
    wait_for "Dummy-Driver node" has_node Dummy-Driver

    spawn wireplumber wireplumber
    (( ! pulse )) || spawn pipewire-pulse pipewire-pulse

    wait_for "wireplumber" wp_ready
    (( ! pulse )) || wait_for "pipewire-pulse" pactl info
    # End-to-end: the JACK library that tests will use can open a client.
    wait_for "pw-jack client" pw-jack jack_lsp

    echo "pipewire-private: ready in $(( $(now_ms) - t0 )) ms at $DIR" >&2
    # shellcheck disable=SC2034  # read indirectly as ${!v} below
    local v DRAVIX_PW_DIR=$DIR
    for v in DRAVIX_PW_DIR XDG_RUNTIME_DIR PIPEWIRE_RUNTIME_DIR PIPEWIRE_REMOTE XDG_CONFIG_HOME \
             XDG_STATE_HOME XDG_DATA_HOME DBUS_SESSION_BUS_ADDRESS PULSE_SERVER PULSE_RUNTIME_PATH; do
        [[ -z ${!v:-} ]] || printf 'export %s=%q\n' "$v" "${!v}"
    done
    trap - EXIT
}

cmd_stop() {
    local dir=${1:?usage: $0 stop DIR}
    [[ -e $dir ]] || return 0
    # Refuse anything this script did not create: we are about to rm -rf it.
    [[ -d $dir && -e $dir/$MARKER ]] || die "not a pipewire-private folder: $dir"
    local f pid left=0 deadline

    # Signal each daemon's whole process group (see spawn), clients of
    # pipewire before pipewire and the bus last, then wait for all of them.
    for f in pipewire-pulse wireplumber pipewire dbus-daemon; do
        f=$dir/pids/$f.pid
        if pid_is_ours "$f"; then kill -TERM -- "-$(cat "$f")" 2>/dev/null || true; fi
    done
    deadline=$(( $(now_ms) + 5000 ))           # they exit in ~0.2 s here
    while :; do
        left=0
        for f in "$dir"/pids/*.pid; do pid_is_ours "$f" && left=1; done
        (( left && $(now_ms) < deadline )) || break
        sleep 0.02
    done
    if (( left )); then
        for f in "$dir"/pids/*.pid; do
            if pid_is_ours "$f"; then
                echo "pipewire-private: $(basename "$f" .pid) ignored SIGTERM, killing" >&2
                kill -KILL -- "-$(cat "$f")" 2>/dev/null || true
            fi
        done
        sleep 0.2
        left=0
        for f in "$dir"/pids/*.pid; do pid_is_ours "$f" && left=1; done
    fi
    (( left )) && die "processes survived; left $dir in place for inspection"
    # They have exited; give their new parent (init) up to 2 s to reap the
    # zombies so a test that checks `ps` right after stop sees nothing.
    # Best effort only: reaping is the parent's job, not ours.
    deadline=$(( $(now_ms) + 2000 ))
    for f in "$dir"/pids/*.pid; do
        read -r pid <"$f" || continue
        while [[ -e /proc/$pid ]] && (( $(now_ms) < deadline )); do sleep 0.02; done
    done
    rm -rf -- "$dir"
}

case ${1:-} in
    start) shift; cmd_start "$@" ;;
    stop) shift; cmd_stop "$@" ;;
    *) echo "usage: $0 start [--pulse] [--quantum N] | stop DIR" >&2; exit 2 ;;
esac
