#!/usr/bin/env bash
# Quorvel MIDI in jalv on a JACK transport that rolls with no timebase
# master, as `echo play | jack_transport` leaves it: jalv then sends the
# speed and the frame, and no tempo, bar or beat.  A host that gives no
# tempo leaves the plug-in on its own: with tempo=90 its 1/16 steps are
# 8000 frames apart at 48 kHz, before the transport rolls and after.
# Starts its own server under a name of its own and ends only the processes
# it started.
#
# usage: jalv_no_timebase.sh LV2_DIR
set -euo pipefail
lv2_dir=$(cd "$1" && pwd)
uri=http://quorvel.org/lv2/quorvel-midi

source "$(dirname "${BASH_SOURCE[0]}")/jack_rig.sh"
before_cleanup=close_console

rate=48000 period=256
start_jack quorvel-no-timebase $rate $period

client=quorvel_midi
start_jalv $client $uri -c sync=0 -c tempo=90 -c step_count=4
record_midi_out $client

sleep 0.5
echo play | jack_transport >"$work/transport.log" 2>&1 3>&- || fail "jack_transport did not start the transport"
sleep 1.5
end_recording

# The note-ons' frame times, one a line, and the gaps between them.
awk -F: '$1 ~ /^ *[0-9]+$/ { split($2, b, " "); if (b[1] ~ /^9/ && b[3] != "00") print $1 + 0 }' \
    "$work/dump.txt" >"$work/ons.txt"
count=$(wc -l <"$work/ons.txt")
[ "$count" -ge 10 ] || fail "only $count note-ons recorded in 2 s"
gaps=$(awk 'NR > 1 { print $1 - last } { last = $1 }' "$work/ons.txt" | sort -u | tr '\n' ' ')
[ "$gaps" = "8000 " ] || fail "the note-ons are $gaps frames apart, not 8000 (90 BPM on its own tempo)"
echo "jalv ran Quorvel MIDI on a JACK transport with no timebase master: $count notes 8000 frames apart, on its own tempo of 90 BPM"
