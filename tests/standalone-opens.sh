#!/usr/bin/env bash
# Starts the Standalone application on the current X display and checks that its window
# appears holding the whole editor (1168 x 341 at 100 %), then closes it.
set -euo pipefail
app="$1"
home="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
HOME="$home" "$app" >"$home/log" 2>&1 &
pid=$!
for _ in $(seq 1 50); do
    line="$(xwininfo -root -tree | grep '"KEL Dravix": ("KEL Dravix"' | head -1 || true)"
    if [ -n "$line" ]; then
        size="$(sed -E 's/.* ([0-9]+)x([0-9]+)\+.*/\1 \2/' <<<"$line")"
        read -r width height <<<"$size"
        echo "window: ${width} x ${height}"
        [ "$width" -ge 1168 ] && [ "$height" -ge 341 ] && kill -0 "$pid" && exit 0
    fi
    kill -0 "$pid" 2>/dev/null || { echo "the application ended early"; cat "$home/log"; exit 1; }
    sleep 0.2
done
echo "no editor window appeared"
exit 1
