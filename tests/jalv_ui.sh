#!/usr/bin/env bash
# The desktop UI in a real host: jalv.gtk3 or jalv.qt5 embeds it (suil's
# X11-in-GTK3 or X11-in-Qt5 wrapper) on an X server of its own (run this
# under xvfb-run), with the
# plug-in on a JACK server with the dummy driver and a metronome from another
# JACK client into forward_gate.  A screenshot of the UI's window must show
# the sixteen steps, and the lit step must move from one screenshot to a
# later one.  Starts its own JACK server under a name of its own and ends
# only the processes it started.  QUORVEL_UI_SHOTS=DIR keeps the screenshots
# there (scripts/ui-screenshot takes the README's picture from them), with
# QUORVEL_UI_CYCLE=SECONDS besides one every 0.2 s for that long (NAME-cycle-NNN.png,
# for check_ui_picture.sh), and QUORVEL_UI_CONTROLS sets controls besides
# (see below).  QUORVEL_UI_PLUGIN names another plug-in's URI (its UI is
# URI#ui).
#
# usage: jalv_ui.sh LV2_DIR UI_GRAB WM_CLASS JALV
set -euo pipefail
lv2_dir=$(cd "$1" && pwd) grab=$2 class=$3 jalv=$4
uri=${QUORVEL_UI_PLUGIN:-http://quorvel.org/lv2/quorvel}
ui_uri=$uri#ui

[ -n "${DISPLAY:-}" ] || { echo "FAIL: no X display (run under xvfb-run)"; exit 1; }
source "$(dirname "${BASH_SOURCE[0]}")/jack_rig.sh"

# No accessibility bus on a bare X server; GTK would wait for it.
export NO_AT_BRIDGE=1
export XDG_RUNTIME_DIR=$work  # Qt asks for one

start_jack quorvel-ui-test 48000 256

# The JACK client takes the plug-in's name, the only one on this server
# (Debian's jalv.qt5 takes no other name).
client=Quorvel
# QUORVEL_UI_CONTROLS="step_count=12 octave=-1" sets controls besides.
controls=(-c step_count=16 -c tempo=120 -c division=0.0625)
for c in ${QUORVEL_UI_CONTROLS:-}; do
    controls+=(-c "$c")
done
LV2_PATH=$lv2_dir "$jalv" -U "$ui_uri" "${controls[@]}" "$uri" >"$work/jalv.log" 2>&1 </dev/null &
pids+=($!)
wait_for_port "^$client:forward_gate" 30

# A click every 400 ms (150 BPM): each moves the pointer one step.
start_clock quorvel_ui_clock "$client:forward_gate"

# The UI's own window inside jalv's, once it is on the screen.
deadline=$((SECONDS + 30))
until window=$("$grab" find "$class"); do
    [ $SECONDS -lt $deadline ] ||
        fail "no window of class $class on the screen after 30 s (jalv.qt5 shows its own controls when libqt5x11extras5 is missing)"
    sleep 0.1
done
echo "the UI's window: $window ($(xwininfo -id "$window" | sed -n 's/.*geometry \([^ ]*\).*/\1/p'))"

# A first screenshot, then later ones until one shows the lit step
# elsewhere: the lanes of the step that went dark and of the one lit.
"$grab" shot "$window" "$work/first.png" || fail "no screenshot of the UI"
drawn=$("$grab" lanes "$work/first.png")
read -ra lanes <<<"$drawn"
[ ${#lanes[@]} -eq 16 ] || fail "the screenshot shows something in lanes ${drawn:-none} only, not in all sixteen"
deadline=$((SECONDS + 20))
shots=0
while :; do
    sleep 0.2
    shots=$((shots + 1))
    "$grab" shot "$window" "$work/later.png" || fail "no screenshot of the UI"
    changed=$("$grab" lanes "$work/first.png" "$work/later.png") || fail "the screenshots differ in size"
    read -ra lanes <<<"$changed"
    [ ${#lanes[@]} -lt 2 ] || break
    [ $SECONDS -lt $deadline ] || fail "the lit step did not move in 20 s (lanes changed: ${changed:-none})"
done
echo "the lit step moved: lanes ${changed} changed between the first screenshot and screenshot $((shots + 1))"
[ ${#lanes[@]} -eq 2 ] || fail "more than the lit step changed: lanes $changed"

if [ -n "${QUORVEL_UI_SHOTS:-}" ]; then
    mkdir -p "$QUORVEL_UI_SHOTS"
    for shot in first later; do
        cp "$work/$shot.png" "$QUORVEL_UI_SHOTS/$(basename "$jalv")-$shot.png"
    done
    if [ -n "${QUORVEL_UI_CYCLE:-}" ]; then
        deadline=$((SECONDS + QUORVEL_UI_CYCLE))
        shots=0
        while [ $SECONDS -lt $deadline ]; do
            shots=$((shots + 1))
            "$grab" shot "$window" "$QUORVEL_UI_SHOTS/$(basename "$jalv")-cycle-$(printf %03d $shots).png" ||
                fail "no screenshot of the UI"
            sleep 0.2
        done
    fi
    echo "screenshots in $QUORVEL_UI_SHOTS"
fi
echo "$(basename "$jalv") showed Quorvel's UI, and the lit step followed the clock"
