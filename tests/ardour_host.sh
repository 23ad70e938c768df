#!/usr/bin/env bash
# Quorvel MIDI in Ardour 7 (Debian's ardour), headless, on Ardour's dummy
# backend: ardour7-lua runs tests/ardour.lua; HOME and Ardour's settings
# are a scratch folder's.  Skips (77), saying why, when Ardour or ACE
# Reasonable Synth (ardour-lv2-plugins) is missing.
#
#   scan: Ardour's plug-in scan lists Quorvel MIDI once, as a MIDI plug-in
#         with one MIDI input and one MIDI output, with no warning or error
#         about it, and its Division, Trig 1, Condition 1, Root, Scale,
#         Transpose, Keys, Key channel and Clock in use controls offer every
#         one of the bundle's labels for them.
#   play: a session with a MIDI track, Quorvel MIDI then ACE Reasonable
#         Synth, two bars long at 120 BPM; ardour7-export writes the audio,
#         and the pitch over each 1/16 step is the pattern's note.
#
#   lanes: the same with a rest and ratchets of 2, 3 and 4 notes, quarter
#         notes: the rest is silent, and the synth's notes begin at the
#         steps and their ratchets' parts.
#   loop: a MIDI track with Quorvel MIDI, recorded by another MIDI track,
#         bar 1 looped in Ardour's loop play and recorded for 8 wraps: each
#         step holds one note, the pattern's, and nothing else sounds; the
#         loop's end falls on a step.
#
# usage: ardour_host.sh scan|play|lanes|loop LV2_DIR [CHECK_STEP_PITCH|CHECK_STEP_ONSETS]
set -euo pipefail
mode=$1 lv2_dir=$(cd "$2" && pwd) check=${3:-}
uri=http://quorvel.org/lv2/quorvel-midi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
synth=/usr/lib/lv2/reasonablesynth.lv2

for tool in ardour7-lua ardour7-export; do
    command -v $tool >/dev/null || { echo "SKIP: no $tool (Debian's ardour)"; exit 77; }
done
[ -d $synth ] || { echo "SKIP: no ACE Reasonable Synth ($synth, from ardour-lv2-plugins)"; exit 77; }

work=$(mktemp -d)
trap '[ -n "${QUORVEL_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    for log in "$work"/*.log; do
        echo "--- $(basename "$log")"
        grep -v 'has no known data type' "$log" | tail -n 30
    done
    exit 1
}

# The built bundle, the synth and LV2's core bundle (where the plug-in
# classes are, from which Ardour takes its category), nothing else that
# /usr/lib/lv2 may hold (an installed Quorvel among it).
mkdir -p "$work/lv2" "$work/home"
ln -s "$lv2_dir/quorvel.lv2" "$work/lv2/"
ln -s $synth "$work/lv2/"
[ ! -d /usr/lib/lv2/core.lv2 ] || ln -s /usr/lib/lv2/core.lv2 "$work/lv2/"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config LV2_PATH=$work/lv2
export QUORVEL_ARDOUR_URI=$uri

# On a busy machine Ardour's dummy backend now and then refuses a new
# track's port as one that "already exists" (its engine registering the
# ports again meanwhile), and the track cannot be made: that one fault is
# tried again, from a new session, up to three times.
# The mode "loop" plays the session made before, once.
ardour_lua() {  # MODE LOG
    local try
    for try in 1 2 3; do
        [ "$1" = loop ] || rm -rf "$work/session"
        if QUORVEL_ARDOUR_MODE=$1 QUORVEL_ARDOUR_SESSION=$work/session \
            timeout 120 ardour7-lua "$here/ardour.lua" >"$work/$2" 2>&1 </dev/null; then
            return 0
        fi
        [ "$1" != loop ] && grep -q 'register_port: Port already exists' "$work/$2" || break
        echo "Ardour refused a new track's port (try $try of 3): $(grep -m1 'Port already exists' "$work/$2")"
    done
    fail "ardour7-lua ($1) failed: $(grep -m1 '^ERROR:' "$work/$2" || echo "its exit status was not 0")"
}

# offers SYMBOL NAME COUNT: the bundle's COUNT scale points of the port
# SYMBOL, each label with its value, among the choices Ardour's scan printed
# for its control NAME (Ardour keys them by label under a natural-order
# comparison, which can fold two labels into one).
offers() {
    local symbol=$1 name=$2 count=$3 point missing=()
    mapfile -t points < <(awk -v s="\"$symbol\"" '/lv2:symbol/ { d = index($0, s) > 0 }
        d && /rdfs:label/ { label = $0; sub(/.*rdfs:label "/, "", label); sub(/".*/, "", label) }
        d && /rdf:value/ { printf "%s = %g\n", label, $2 }' "$lv2_dir/quorvel.lv2/quorvel_midi.ttl")
    [ ${#points[@]} -eq "$count" ] || fail "found ${#points[@]} scale points of $symbol in the bundle, not $count"
    for point in "${points[@]}"; do
        grep -q -x -F "  $name: $point" "$work/scan.log" || missing+=("$point")
    done
    [ ${#missing[@]} -eq 0 ] ||
        fail "Ardour's $name control lacks ${#missing[@]} of the bundle's $count choices: $(printf '"%s" ' "${missing[@]}")"
}

# put_locations XML: Ardour's locations, which its Lua cannot make, in the
# saved session's empty list (times in superclock units, 282240000 a second).
session=$work/session/quorvel.ardour
put_locations() {
    grep -q '<Locations/>' "$session" || fail "the session has locations already"
    sed -i "s|<Locations/>|<Locations>$1</Locations>|" "$session"
}

# export_synth CONTROLS: a session of Quorvel MIDI, its controls set so,
# then ACE Reasonable Synth on a MIDI track, two bars long, exported to
# $work/export.wav.
export_synth() {
    QUORVEL_ARDOUR_CONTROLS=$1 ardour_lua session session.log
    grep -E '^plug-in' "$work/session.log"
    if ! grep -q '^plug-in 1 on the track: Quorvel MIDI$' "$work/session.log" ||
        ! grep -q '^plug-in 2 on the track: ACE Reasonable Synth$' "$work/session.log"; then
        fail "the track does not hold Quorvel MIDI and then ACE Reasonable Synth"
    fi
    # Two bars at Ardour's default 120 BPM in 4/4: 4 s, Ardour's session
    # range, which ardour7-export writes.
    put_locations '<Location id="1000000" name="session" start="a0" end="a1128960000" flags="IsSessionRange" locked="0" timestamp="0" cue="0"/>'
    # Ardour connects a new track to the master bus from a thread of its own,
    # which a busy machine may not have run before the session is saved: the
    # track's two outputs to the master bus's two inputs, written as Ardour
    # writes them, where they are missing.
    for k in 1 2; do
        grep -q "<Connection other=\"Master/audio_in $k\"/>" "$session" ||
            sed -i "s|<Port type=\"audio\" name=\"Pattern/audio_out $k\"/>|<Port type=\"audio\" name=\"Pattern/audio_out $k\"><Connection other=\"Master/audio_in $k\"/></Port>|;
                    s|<Port type=\"audio\" name=\"Master/audio_in $k\"/>|<Port type=\"audio\" name=\"Master/audio_in $k\"><Connection other=\"Pattern/audio_out $k\"/></Port>|" "$session"
        grep -q "<Connection other=\"Master/audio_in $k\"/>" "$session" ||
            fail "the session has no port Pattern/audio_out $k to connect to the master bus"
    done
    # ardour7-export itself now and then dies on a busy machine (glibc's
    # "free(): invalid next size" inside Ardour; the same export under
    # valgrind reads and writes nothing amiss) or hangs: such a death of the
    # exporter, not a failure it reports, is tried again, up to three times.
    for try in 1 2 3; do
        status=0
        timeout 60 ardour7-export -o "$work/export.wav" "$work/session" quorvel >"$work/export.log" 2>&1 </dev/null ||
            status=$?
        [ $status -eq 124 ] || [ $status -gt 128 ] || break
        echo "ardour7-export died (exit status $status, try $try of 3): $(tail -n 1 "$work/export.log")"
    done
    [ $status -eq 0 ] || fail "ardour7-export failed (exit status $status)"
    [ -s "$work/export.wav" ] || fail "ardour7-export wrote no audio"
}

case $mode in
scan)
    QUORVEL_ARDOUR_CHOICES="Division;Trig 1;Condition 1;Root;Scale;Transpose;Keys;Key channel;Clock in use" \
        ardour_lua scan scan.log
    grep -E '^(listed|times listed|choices of|  )' "$work/scan.log"
    grep -q '^times listed: 1$' "$work/scan.log" || fail "Ardour's scan does not list $uri once"
    grep -E -q '^listed: Quorvel MIDI \(MIDI( Plugin)?\), MIDI in 1, MIDI out 1, audio in 0, audio out 0$' "$work/scan.log" ||
        fail "Ardour does not list Quorvel MIDI as a MIDI plug-in with a MIDI input and output"
    if grep -i -E 'warning|error' "$work/scan.log" | grep -F "$uri"; then
        fail "Ardour's scan reports a fault in Quorvel MIDI"
    fi
    offers division Division 12
    offers trig_1 "Trig 1" 4
    offers condition_1 "Condition 1" 19
    # "C" and "C#", "Major" and "Major pentatonic": a label that another
    # begins with, letter by letter.
    offers root Root 12
    offers scale Scale 9
    offers transpose Transpose 3
    offers keys Keys 2
    offers key_channel "Key channel" 1
    offers clock "Clock in use" 3
    echo "Ardour lists Quorvel MIDI with MIDI in and out and no fault, and offers every division, trig, condition, root, scale, keyboard choice and clock"
    ;;
play)
    [ -n "$check" ] || fail "usage: ardour_host.sh play LV2_DIR CHECK_STEP_PITCH"
    notes=(60 62 64 65 67 69 71 72)
    controls="Step count=8;Octave=0;Division=0.0625"
    for k in "${!notes[@]}"; do
        controls+=";Step $((k + 1))=${notes[k]}"
    done
    export_synth "$controls"
    "$check" "$work/export.wav" 0.125 32 "${notes[@]}" || fail "the synth's pitch did not follow the pattern"
    echo "Ardour played Quorvel MIDI into ACE Reasonable Synth: the pitch followed the pattern, step by step"
    ;;
lanes)
    [ -n "$check" ] || fail "usage: ardour_host.sh lanes LV2_DIR CHECK_STEP_ONSETS"
    # Quarter-note steps (0.5 s at 120 BPM), so that the synth's release
    # (0.1 s after each note-off) ends between a ratchet's notes: a gate of
    # 10 % leaves 12.5 ms of silence between four notes in a step.  Step 3
    # rests; steps 5, 6 and 8 sound 2, 3 and 4 times.
    notes=(60 62 64 65 67 69 71 72)
    hits=(1 1 0 1 2 3 1 4)
    controls="Step count=8;Octave=0;Division=0.25;Gate=10"
    for k in "${!notes[@]}"; do
        controls+=";Step $((k + 1))=${notes[k]}"
        [ "${hits[k]}" -ne 0 ] || controls+=";Trig $((k + 1))=1"
        [ "${hits[k]}" -le 1 ] || controls+=";Ratchet $((k + 1))=${hits[k]}"
    done
    export_synth "$controls"
    "$check" "$work/export.wav" 0.5 8 "${hits[@]}" || fail "the synth's notes did not begin as the steps' lanes say"
    echo "Ardour played Quorvel MIDI's rest and ratchets into ACE Reasonable Synth: silence, and each note on time"
    ;;
loop)
    # Eight notes, 1/16 steps: a bar holds two passes of the pattern, and
    # the one-bar loop's end falls on a step's start (the first of the next
    # bar, which the loop's start replaces).
    notes=(60 62 64 65 67 69 71 72)
    controls="Step count=8;Octave=0;Division=0.0625;Gate=50"
    for k in "${!notes[@]}"; do
        controls+=";Step $((k + 1))=${notes[k]}"
    done
    QUORVEL_ARDOUR_CONTROLS=$controls ardour_lua recorder recorder.log
    grep -q '<Connection other="Pattern/midi_out 1"/>' "$session" ||
        fail "the saved session's track Take does not record the track Pattern"
    # Bar 1 at 120 BPM: 2 s.
    put_locations '<Location id="1000001" name="Loop" start="a0" end="a564480000" flags="IsAutoLoop,IsHidden" locked="0" timestamp="0" cue="0"/>'
    wraps=8
    QUORVEL_ARDOUR_WRAPS=$wraps ardour_lua loop loop.log
    grep -E '^(loop from|wrapped)' "$work/loop.log"
    # The recording runs on through the wraps, in ticks (1920 a beat) from
    # its start: up to the last wrap, each 1/16 step (480 ticks) must hold
    # one note, the pattern's, as long as the gate says (240 ticks), and
    # nothing else may be recorded.  A tick is 12.5 frames at 120 BPM and
    # 48 kHz, Ardour's rounding of a recorded event's frame to its beats.
    grep '^recorded ' "$work/loop.log" | awk -v wraps=$wraps -v pattern="${notes[*]}" '
        function ticks(bt, p) { split(bt, p, ":"); return p[1] * 1920 + p[2] }
        function abs(x) { return x < 0 ? -x : x }
        BEGIN { n = split(pattern, note, " "); steps = wraps * 16 }
        {
            at = ticks($4); len = ticks($5)
            if (at >= steps * 480) { next }
            k = int((at + 240) / 480)
            if (abs(at - k * 480) > 1 || $2 != note[k % n + 1] || abs(len - 240) > 1) {
                printf "pass %d: note %d at %s, %s long, where step %d holds note %d at %d:%d, 0:240 long\n",
                    int(k / 16) + 1, $2, $4, $5, k % 16 + 1, note[k % n + 1], int(k / 4), (k % 4) * 480
                wrong++
            }
            heard[k]++
        }
        END {
            for (k = 0; k < steps; k++) {
                if (heard[k] != 1) {
                    printf "pass %d, step %d: %d notes\n", int(k / 16) + 1, k % 16 + 1, heard[k]
                    wrong++
                }
                per_pass[int(k / 16)] += heard[k]
            }
            printf "notes recorded in each of the %d passes:", wraps
            for (p = 0; p < wraps; p++) { printf " %d", per_pass[p] }
            printf "\n"
            exit wrong > 0
        }' || fail "the recording of the $wraps passes is not one note a step, the pattern's"
    echo "Ardour looped bar 1 $wraps times: Quorvel MIDI played each step once, the pattern's note, and nothing more"
    ;;
*)
    echo "usage: ardour_host.sh scan|play|lanes|loop LV2_DIR [CHECK_STEP_PITCH|CHECK_STEP_ONSETS]"
    exit 2
    ;;
esac
