#!/usr/bin/env bash
# Quorvel MIDI in a real host, following JACK's transport: jalv on a JACK
# server with the dummy driver, the project's own timebase master
# (jack_timebase) rolling, stopping, locating and re-tempoing the transport,
# and jack_midi_dump -a recording midi_out with the master's marks.  The
# notes must come in the pattern's order at the steps the transport crossed,
# within a JACK period, as the steps' lanes say (a rest, a tie, a slide and
# a ratchet among them), and none may sound while the transport stands.
# Starts its own server under a name of its own and ends only the processes
# it started.
#
# usage: jalv_transport.sh LV2_DIR JACK_TIMEBASE CHECK_TRANSPORT_MIDI
set -euo pipefail
lv2_dir=$(cd "$1" && pwd) timebase=$2 check=$3
uri=http://quorvel.org/lv2/quorvel-midi

source "$(dirname "${BASH_SOURCE[0]}")/jack_rig.sh"
# jalv quits at the end of its console's input, and reads it until the end:
# held open for the whole test, closed first at the end.
before_cleanup=close_console

rate=48000 period=256
start_jack quorvel-transport $rate $period

# Eight distinct notes, 1/16 steps (a quarter of a beat) on channel 2; step
# 2 ties step 1's note on, step 4 rests, step 6 slides from step 5's note,
# and step 7 sounds three times (the locate into bar 3 lands in its second
# part).
notes=(60 62 64 65 67 69 71 72)
trigs=(0 2 0 1 0 3 0 0)     # play, rest, tie, slide
ratchets=(1 1 1 1 1 1 3 1)
controls=(-c step_count=8 -c octave=0 -c division=0.0625 -c channel=2)
for k in "${!notes[@]}"; do
    controls+=(-c "step_$((k + 1))=${notes[k]}" -c "trig_$((k + 1))=${trigs[k]}" -c "ratchet_$((k + 1))=${ratchets[k]}")
done
client=quorvel_midi
start_jalv $client $uri "${controls[@]}"
record_midi_out $client

# Until the transport first moves, jalv sends no position and the plug-in
# runs on its own tempo; a locate away from frame 0 stops it.  Then bar 1
# from its start, a stand, a locate into the middle of a step of bar 3, and
# a tempo change while rolling.
cat >"$work/script" <<'EOF'
0.2 locate 1 1.5
0.6 locate 1 1
0.7 roll
2.2 stop
2.6 locate 3 2.6
2.9 roll
3.9 tempo 90
5.0 stop
5.5 quit
EOF
"$timebase" --name timebase --connect dump:input --bpm 120 <"$work/script" >"$work/timebase.txt" 3>&- \
    2>"$work/timebase.log" || fail "jack_timebase failed"
sleep 0.3  # the last of the recording
# jalv quits; then the recording ends.
end_jalv
end_recording

lanes=(--trigs "$(IFS=,; echo "${trigs[*]}")" --ratchets "$(IFS=,; echo "${ratchets[*]}")")
"$check" --channel 2 --tolerance $period "${lanes[@]}" "$work/timebase.txt" "$work/dump.txt" $rate 0.25 "${notes[@]}" ||
    fail "midi_out did not follow the transport"
echo "jalv ran Quorvel MIDI on JACK's transport: the notes followed the steps and their lanes and stopped with it"
