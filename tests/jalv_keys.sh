#!/usr/bin/env bash
# Quorvel MIDI's keyboard in a real host: jalv on a JACK server with the
# dummy driver, the project's timebase master (jack_timebase) rolling the
# transport, and the project's keyboard client (jack_keys) playing two keys
# into the plug-in's `control` port at given beats, with `transpose` on
# Chromatic and `keys` on Latch; jack_midi_dump -a records midi_out.  Every
# note of the pattern that starts after a key has moved by the key's
# distance from C4 (the root, C, in octave 4), and every note before the
# first key is as written; the keys themselves (on the key channel) are not
# passed through, a note on another channel is; and every note-on has its
# note-off.  Starts its own server under a name of its own and ends only
# the processes it started.
#
# usage: jalv_keys.sh LV2_DIR JACK_TIMEBASE JACK_KEYS
set -euo pipefail
lv2_dir=$(cd "$1" && pwd) timebase=$2 keyboard=$3
uri=http://quorvel.org/lv2/quorvel-midi

source "$(dirname "${BASH_SOURCE[0]}")/jack_rig.sh"
# jalv quits at the end of its console's input: held open for the whole
# test, closed first at the end.
before_cleanup=close_console

rate=48000 period=256
start_jack quorvel-keys $rate $period

# Four 1/16 steps (6000 frames at 120 BPM) on channel 2; the keys on
# channel 1.
notes=(60 62 64 67)
controls=(-c step_count=4 -c octave=0 -c division=0.0625 -c channel=2
          -c transpose=1 -c keys=0 -c key_channel=1 -c root=0)
for k in "${!notes[@]}"; do
    controls+=(-c "step_$((k + 1))=${notes[k]}")
done
client=quorvel_midi
start_jalv $client $uri "${controls[@]}"
wait_for_port "^$client:control" 30
record_midi_out $client

# F4 (5 above C4) three quarters into step 9 from the roll, after its
# note's end, released in step 10: Latch keeps it.  A3 (3 below) a quarter
# into step 19, while its note sounds (which must end as it began), held
# over three steps.  Between them a note on channel 3, which is no key and
# passes through.  Every key falls 1500 frames from the nearest step.
cat >"$work/keys" <<'EOF'
1 3.1875 on 65
1 3.3125 off 65
1 4.0625 on 70 3
1 4.3125 off 70 3
2 1.5625 on 57
2 2.4375 off 57
EOF
"$keyboard" --name keys --connect "$client:control" --timeout 30 <"$work/keys" >"$work/keys.txt" 3>&- \
    2>"$work/keys.log" &
keys=$!
pids+=($keys)
wait_for_port "^keys:keys" 30
# Connected before the transport rolls: jack_lsp -c lists a port's
# connections under it.
for _ in $(seq 300); do
    grep -q -x -F "   $client:control" <<<"$(jack_lsp -c keys:keys 2>/dev/null)" && break
    sleep 0.1
done
grep -q -x -F "   $client:control" <<<"$(jack_lsp -c keys:keys 2>/dev/null)" ||
    fail "jack_keys did not connect to $client:control"

# Until the transport first moves, jalv sends no position and the plug-in
# plays on its own tempo: a locate away from frame 0 stops it, then the
# transport rolls from bar 1 beat 1 for 3.9 s (31 steps at 120 BPM).
cat >"$work/script" <<'EOF'
0.2 locate 1 1.5
0.5 locate 1 1
0.6 roll
4.5 stop
4.9 quit
EOF
"$timebase" --name timebase --connect dump:input --bpm 120 <"$work/script" >"$work/timebase.txt" 3>&- \
    2>"$work/timebase.log" || fail "jack_timebase failed"
wait $keys || fail "jack_keys failed"
sleep 0.3  # the last of the recording
end_jalv
end_recording

# jack_midi_dump -a counts frames from its own start, JACK's frame time
# less an offset: the master's first mark (the clock byte, f8) at its first
# command's cycle gives it.
first_command=$(awk '$1 == "command" { print $2; exit }' "$work/timebase.txt")
first_mark=$(awk '$2 == "f8" { print $1 + 0; exit }' "$work/dump.txt")
roll=$(awk '$1 == "command" && $3 == "roll" { print $2 }' "$work/timebase.txt")
[ -n "$first_command" ] && [ -n "$roll" ] || fail "jack_timebase logged no commands"
[ -n "$first_mark" ] || fail "jack_midi_dump recorded none of jack_timebase's marks"
offset=$((first_command - first_mark))
# The judgement, from the keys as they went out and midi_out as recorded
# (jack_midi_dump's lines "FRAME: STATUS NOTE VELOCITY" in hex), both in
# the recording's frames.  Before the first mark the plug-in plays on its
# own tempo, and its first note-off may end a note from before the
# recording.
if ! awk -v offset=$offset -v start=$first_mark -v roll=$((roll - offset)) -v period=$period \
        -v notes="${notes[*]}" -v reference=60 '
    function fault(what) { print "FAIL: " what; bad = 1 }
    function hex(digits,   i, v) {
        v = 0
        for (i = 1; i <= length(digits); ++i) v = v * 16 + index("0123456789abcdef", tolower(substr(digits, i, 1))) - 1
        return v
    }
    BEGIN { count = split(notes, pattern, " ") }
    FILENAME ~ /keys.txt$/ && $1 == "key" {
        at = $2 - offset
        if ($5 == 1 && $3 == "on") { key_at[++keys] = at; key_note[keys] = $4 }
        if ($5 != 1) { thru[++throughs] = at " " $3 " " $4 " " $5 }
        next
    }
    FILENAME ~ /dump.txt$/ && $1 ~ /^[0-9]+:$/ {
        at = $1 + 0; status = hex($2); note = hex($3); velocity = hex($4)
        type = int(status / 16); channel = status % 16 + 1
        if (type != 8 && type != 9) next
        on = type == 9 && velocity > 0
        if (channel == 1) fault("the key " note " (" (on ? "on" : "off") ") at frame " at " passed through")
        if (channel == 3) { passed[++passes] = at " " (on ? "on" : "off") " " note " " channel }
        tag = channel " " note
        if (on) {
            if (open[tag]) fault("note " note " on channel " channel " started again at " at " while sounding")
            open[tag] = 1
        } else {
            if (!open[tag] && at >= start) fault("note-off of " note " on channel " channel " at " at " with no note-on")
            open[tag] = 0
        }
        if (channel == 2 && on && at >= roll) { on_at[++ons] = at; on_note[ons] = note }
        next
    }
    END {
        for (tag in open) if (open[tag]) fault("note " tag " (channel, note) hangs: no note-off")
        if (keys != 2) fault("jack_keys sent " keys " keys on channel 1, not 2")
        for (k = 1; k <= keys; ++k) printf "key %d at %d: %d (moves %+d)\n", k, key_at[k], key_note[k], key_note[k] - reference
        # The notes in the pattern'"'"'s order from the roll, each moved by the
        # last key down before it.
        for (i = 1; i <= ons; ++i) {
            shift = 0
            for (k = 1; k <= keys; ++k) {
                gap = on_at[i] - key_at[k]
                if (gap < 0 ? -gap <= period : gap <= period) fault("key " k " at " key_at[k] " is too near the note at " on_at[i] " to judge")
                if (gap > 0) shift = key_note[k] - reference
            }
            want = pattern[(i - 1) % count + 1] + shift
            printf "note-on %d at %d: %d (moved %+d)%s\n", i, on_at[i], on_note[i], shift, on_note[i] == want ? "" : ", not " want
            if (on_note[i] != want) bad = 1
            if (shift == 0) before++; else if (shift == key_note[1] - reference) first++; else second++
        }
        # Two passes of the pattern at least before the first key, after it
        # and after the second: 9, 10 and 12.
        if (before < 8 || first < 8 || second < 8)
            fault("only " before ", " first " and " second " notes before the first key, after it and after the second")
        # The note on channel 3 as it went in.
        if (passes != throughs) fault(throughs " events on channel 3 sent, " passes " passed through")
        for (i = 1; i <= throughs && i <= passes; ++i) {
            split(thru[i], a, " "); split(passed[i], b, " ")
            print "channel 3: sent " thru[i] ", passed through " passed[i]
            if (a[2] != b[2] || a[3] != b[3] || b[1] - a[1] > period || a[1] - b[1] > period)
                fault("sent " thru[i] ", passed through " passed[i])
        }
        exit bad
    }' "$work/keys.txt" "$work/dump.txt" >"$work/judgement.txt"; then
    cat "$work/judgement.txt"
    fail "midi_out did not follow the keys"
fi
cat "$work/judgement.txt"
echo "jalv ran Quorvel MIDI with two keys played into its control port: the pattern moved from the next note on, the keys were not passed through, and no note hangs"
