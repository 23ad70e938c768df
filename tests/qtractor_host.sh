#!/usr/bin/env bash
# Quorvel MIDI in Qtractor (Debian's qtractor), driven as a user drives it:
# on an X server of its own (run this under xvfb-run) with a JACK server on
# the dummy driver, xdotool adds a MIDI track (Track > Add Track, MIDI, its
# Plugins tab, Add...) and picks LV2 plug-ins named "Quorvel" in Qtractor's
# plug-in list.  Quorvel (CV ports only) must not be taken there; Quorvel
# MIDI must, and Qtractor opens its controls as a plug-in of Track 1.
# Qtractor shows its list as Audio, MIDI and Control counts, in:out; the
# screenshot of it is kept with QUORVEL_KEEP.  Qtractor has no scan that
# runs without its window: its qtractor_plugin_scan helper reads LADSPA,
# DSSI, VST2 and CLAP plug-ins, and Qtractor reads LV2 through lilv itself.
# The clicks are at places within Qtractor 0.9.31's windows, with the
# project's fonts (tests/fonts.conf).  Skips (77), saying why, without
# qtractor or xdotool.
#
# usage: qtractor_host.sh LV2_DIR
set -euo pipefail
lv2_dir=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

for tool in qtractor xdotool; do
    command -v $tool >/dev/null || { echo "SKIP: no $tool"; exit 77; }
done
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no X display (run under xvfb-run)"; exit 1; }
source "$here/jack_rig.sh"

start_jack quorvel-qtractor 48000 256
# Qtractor's settings (the plug-in list's filter among them) start afresh.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
export NO_AT_BRIDGE=1 FONTCONFIG_FILE=$here/fonts.conf
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/lv2"
chmod 700 "$XDG_RUNTIME_DIR"
ln -s "$lv2_dir/quorvel.lv2" "$work/lv2/"
[ ! -d /usr/lib/lv2/core.lv2 ] || ln -s /usr/lib/lv2/core.lv2 "$work/lv2/"
# From the scratch folder, where it saves its untitled session now and then.
(cd "$work" && LV2_PATH=$work/lv2 exec qtractor >"$work/qtractor.log" 2>&1 </dev/null) &
qtractor=$!
pids+=($qtractor)

# The first visible window whose title begins with $1.
window() {
    local found
    found=$(timeout 30 xdotool search --sync --onlyvisible --name "^$1" 2>/dev/null || true)
    found=${found%%$'\n'*}
    [ -n "$found" ] && echo "$found"
}
gone() {  # TITLE: none is visible
    [ -z "$(xdotool search --onlyvisible --name "^$1" 2>/dev/null)" ]
}
# A click at X Y within the window, then a pause for Qtractor to answer.
click() {
    xdotool mousemove --window "$1" "$2" "$3" click 1
    sleep "${4:-0.5}"
}

main=$(window Untitled) || fail "no Qtractor window"
sleep 2
# Without the ALSA sequencer (/dev/snd/seq) Qtractor says that its engine
# could not start; JACK's side runs, and tracks can be made.
xdotool key Return
sleep 1
click "$main" 98 8          # Track
click "$main" 141 29 1      # Add Track...
track=$(window Track) || fail "no Track dialog"
click "$track" 99 151       # Type: MIDI
click "$track" 96 21        # the Plugins tab
click "$track" 391 55 2     # Add...
plugins=$(window Plugins) || fail "no plug-in list"
click "$plugins" 456 14     # the plug-in type
click "$plugins" 436 103 2  # LV2
click "$plugins" 188 15 0.3 # the filter
xdotool type --delay 30 Quorvel
sleep 1.5
[ -z "${QUORVEL_KEEP:-}" ] || ! command -v import >/dev/null || import -window "$plugins" "$work/plugins.png"

# The first row, Quorvel, is greyed out: OK takes nothing.
click "$plugins" 58 55
click "$plugins" 378 237 1.5
gone Plugins && fail "Qtractor took Quorvel, with no MIDI port, for a MIDI track"
gone "Quorvel - Track" || fail "Qtractor opened Quorvel on a MIDI track"
echo "Qtractor does not take Quorvel (no MIDI port) for a MIDI track"

# The second, Quorvel MIDI, is taken: the list closes, and Qtractor opens
# the plug-in's controls as one of Track 1's.
click "$plugins" 58 69
click "$plugins" 378 237 1.5
gone Plugins || fail "Qtractor did not take Quorvel MIDI for a MIDI track"
window "Quorvel MIDI - Track 1" >/dev/null || fail "Qtractor opened no Quorvel MIDI on Track 1"
echo "Qtractor lists Quorvel MIDI, takes it for a MIDI track and opens it on Track 1"
# Asked to end, Qtractor asks whether to save the session and waits; its
# session is of no use.
kill -KILL $qtractor
wait $qtractor 2>/dev/null || true
