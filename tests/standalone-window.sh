#!/usr/bin/env bash
# Runs the Standalone application on the current X display: its window must appear holding the
# whole editor (1168 x 665 at 100 % with the EQ drawer open), and clicks on the EQ button and on
# the window-size button must resize it as the editor says.
set -euo pipefail
app="$1"
home="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$home"' EXIT
HOME="$home" "$app" >"$home/log" 2>&1 &
pid=$!

window=""
for _ in $(seq 1 50); do
    window="$(xdotool search --name '^KEL Dravix$' 2>/dev/null | head -1 || true)"
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "the application ended early"; cat "$home/log"; exit 1; }
    sleep 0.2
done
[ -n "$window" ] || { echo "no window appeared"; exit 1; }
sleep 1

geometry() { eval "$(xdotool getwindowgeometry --shell "$window")"; }
# The application's own frame: an options bar (and a notice) above the editor, a border around it.
geometry
frameWidth=$((WIDTH - 1168))
frameHeight=$((HEIGHT - 665))
echo "window ${WIDTH} x ${HEIGHT}, frame ${frameWidth} x ${frameHeight}"
[ "$frameWidth" -ge 0 ] && [ "$frameWidth" -le 8 ] && [ "$frameHeight" -ge 0 ] && [ "$frameHeight" -le 120 ] \
    || { echo "the window does not hold the 1168 x 665 editor"; exit 1; }

# Clicks at a point of the editor (window-size wrapper coordinates).
click() {
    geometry
    local left=$((X + frameWidth / 2)) top=$((Y + HEIGHT - editorHeight - frameWidth / 2))
    xdotool mousemove $((left + $1)) $((top + $2)) click 1
    sleep 0.7
}
# Waits up to 5 s for the editor to take the size (a slow build, a busy machine).
expect() {
    local width height
    for _ in $(seq 1 25); do
        geometry
        width=$((WIDTH - frameWidth)) height=$((HEIGHT - frameHeight))
        [ "$width" -eq "$1" ] && [ "$height" -eq "$2" ] && break
        sleep 0.2
    done
    echo "$3: editor ${width} x ${height}"
    [ "$width" -eq "$1" ] && [ "$height" -eq "$2" ] || { echo "expected $1 x $2"; exit 1; }
    editorHeight=$height
}

editorHeight=665
# The EQ button sits 26 px above the knob grid's bottom edge (315), below the 26 px bar.
click 95 $((26 + 315 - 16)); expect 1168 341 "drawer closed"
click 95 $((26 + 315 - 16)); expect 1168 665 "drawer open"
# The window-size button at the top right: 85 %.
click $((1168 - 28)) 13; expect 993 569 "85 %"
click $((95 * 85 / 100)) $((26 + (315 - 16) * 85 / 100)); expect 993 294 "drawer closed at 85 %"
echo "ok"
