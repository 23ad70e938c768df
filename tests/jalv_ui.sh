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
# QUORVEL_UI_PLUGIN=http://quorvel.org/lv2/quorvel-midi runs Quorvel MIDI,
# with no clock, on its own tempo (sync set so), whatever jalv makes of a
# JACK transport that stands: synced to a stopped transport it would stand
# too.  At 40 BPM a step lasts 375 ms, about as long as Quorvel's clock
# makes them: a screenshot
# then seldom meets a frame half put on the window.  For a picture,
# QUORVEL_UI_TRANSPORT_BPM=140 leaves it synced and rolls JACK's transport at
# that tempo, jack_transport its timebase master (its bar and beat run a
# little slow, which a still picture does not show), the steps quarter
# notes: at 140 BPM a step (0.43 s) outlasts the time from one screenshot to
# the next, so that a few seconds of them see every step lit.
#
# usage: jalv_ui.sh LV2_DIR UI_GRAB WM_CLASS JALV
set -euo pipefail
lv2_dir=$(cd "$1" && pwd) grab=$2 class=$3 jalv=$4
uri=${QUORVEL_UI_PLUGIN:-http://quorvel.org/lv2/quorvel}
case $uri in
http://quorvel.org/lv2/quorvel-midi)
    client="Quorvel MIDI" first_port=midi_out face=(--midi) own_controls=(-c sync=1 -c tempo=40)
    [ -z "${QUORVEL_UI_TRANSPORT_BPM:-}" ] || own_controls=(-c sync=0 -c division=0.25) ;;
*) client=Quorvel first_port=forward_gate face=() own_controls=() ;;
esac
ui_uri=$uri#ui

[ -n "${DISPLAY:-}" ] || { echo "FAIL: no X display (run under xvfb-run)"; exit 1; }
source "$(dirname "${BASH_SOURCE[0]}")/jack_rig.sh"

# No accessibility bus on a bare X server; GTK would wait for it.
export NO_AT_BRIDGE=1
export XDG_RUNTIME_DIR=$work  # Qt asks for one

start_jack quorvel-ui-test 48000 256

# The JACK client takes the plug-in's name, the only one on this server
# (Debian's jalv.qt5 takes no other name).
# QUORVEL_UI_CONTROLS="step_count=12 octave=-1" sets controls besides.
controls=(-c step_count=16 -c tempo=120 -c division=0.0625 "${own_controls[@]}")
for c in ${QUORVEL_UI_CONTROLS:-}; do
    controls+=(-c "$c")
done
LV2_PATH=$lv2_dir "$jalv" -U "$ui_uri" "${controls[@]}" "$uri" >"$work/jalv.log" 2>&1 </dev/null &
pids+=($!)
wait_for_port "^$client:$first_port" 30

if [ -n "${QUORVEL_UI_TRANSPORT_BPM:-}" ]; then
    mkfifo "$work/transport"
    jack_transport <"$work/transport" >"$work/transport.log" 2>&1 &
    pids+=($!)
    exec 4>"$work/transport"
    printf 'master\ntempo %s\nplay\n' "$QUORVEL_UI_TRANSPORT_BPM" >&4
fi

# A click every 400 ms (150 BPM): each moves the pointer one step.
[ "$first_port" != forward_gate ] || start_clock quorvel_ui_clock "$client:forward_gate"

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
# The host may map the window again as it sizes it, and the UI draws it at
# its size after that: screenshots until one shows all sixteen lanes drawn,
# then, once the window has settled, the first one compared.
deadline=$((SECONDS + 10))
while :; do
    drawn=
    if "$grab" shot "$window" "$work/first.png" 2>/dev/null; then
        drawn=$("$grab" lanes "${face[@]}" "$work/first.png")
    fi
    read -ra lanes <<<"$drawn"
    [ ${#lanes[@]} -ne 16 ] || break
    [ $SECONDS -lt $deadline ] ||
        fail "the screenshot shows something in lanes ${drawn:-none} only, not in all sixteen"
    sleep 0.2
done
sleep 0.5
"$grab" shot "$window" "$work/first.png" || fail "no screenshot of the UI"
deadline=$((SECONDS + 20))
shots=0
while :; do
    sleep 0.2
    shots=$((shots + 1))
    "$grab" shot "$window" "$work/later.png" || fail "no screenshot of the UI"
    changed=$("$grab" lanes "${face[@]}" "$work/first.png" "$work/later.png") || fail "the screenshots differ in size"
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
