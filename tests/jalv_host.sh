#!/usr/bin/env bash
# The plug-in in a real host: jalv on a JACK server with the dummy driver (no
# sound card), a metronome from another JACK client into forward_gate.  The
# step shown on jalv's console must advance, and a recording of pitch_out
# must walk the steps' pitches one after the other, each for one click.
# Starts its own server under a name of its own and ends only the processes
# it started.
#
# usage: jalv_host.sh LV2_DIR CHECK_RECORDING
set -euo pipefail
lv2_dir=$(cd "$1" && pwd) check=$2
uri=http://quorvel.org/lv2/quorvel

source "$(dirname "${BASH_SOURCE[0]}")/jack_rig.sh"
before_cleanup=close_console

rate=48000 period=256
start_jack quorvel-test $rate $period

# Eight distinct notes, two octaves down so that every pitch stays below 1.0,
# the full scale of the recorder's integer samples.
notes=(60 62 64 65 67 69 71 72)
controls=(-c step_count=8 -c octave=-2 -c tempo=120 -c division=0.0625)
for k in "${!notes[@]}"; do
    controls+=(-c "step_$((k + 1))=${notes[k]}")
done

client=quorvel_test
mkfifo "$work/console"
# Line-buffered, so that the console's answers reach the log as they come.
LV2_PATH=$lv2_dir stdbuf -oL jalv -x -n $client "${controls[@]}" $uri <"$work/console" \
    >"$work/jalv.log" 2>&1 &
jalv=$!
pids+=($jalv)
exec 3>"$work/console"  # jalv's console, open for the whole test
wait_for_port "^$client:forward_gate" 30

# A click every 400 ms (150 BPM): each moves the pointer once, since the
# step length is 125 ms and the click 30 ms long.
start_clock quorvel_clock "$client:forward_gate"

seconds=6
log_before=$(wc -l <"$work/jackd.log")
# The clock beside pitch_out, recorded in the same cycles.
jack_rec -f "$work/pitch.wav" -d $seconds -b 32 "$client:pitch_out" "$clock_port" >"$work/rec.log" 2>&1 &
rec=$!
pids+=($rec)

# Ask for the output controls while the recording runs.
deadline=$((SECONDS + seconds + 30))
while kill -0 $rec 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "the recording did not finish"
    echo monitors >&3
    sleep 0.2
done
wait $rec || fail "jack_rec failed"
echo presets >&3
deadline=$((SECONDS + 20))
until grep -q 'presets#' "$work/jalv.log"; do
    [ $SECONDS -lt $deadline ] || fail "jalv listed no presets"
    sleep 0.1
done
sleep 0.5  # the rest of the list

# current_step as jalv printed it, repeats dropped: it must advance.
mapfile -t seen < <(sed -n 's/.*current_step = \([0-9]*\)\..*/\1/p' "$work/jalv.log" | uniq)
echo "current_step on jalv's console: ${seen[*]}"
[ ${#seen[@]} -ge 5 ] || fail "current_step changed fewer than 4 times: ${seen[*]}"
for ((i = 1; i < ${#seen[@]}; i++)); do
    ahead=$(((seen[i] - seen[i - 1] + 8) % 8))
    # A busy machine may miss a step between two looks, never go back.
    [ $ahead -ge 1 ] && [ $ahead -le 3 ] ||
        fail "current_step went from ${seen[i - 1]} to ${seen[i]}"
done

for label in "Major scale run" "Minor arpeggio" "Octave bounce" "Four-step bass"; do
    grep -q "$label" "$work/jalv.log" || fail "jalv does not offer the preset $label"
done

# Each click moves the pointer once (the step length, 125 ms or rate / 8
# samples, is shorter than the click period), at the click's first high
# sample or up to one JACK period after it; every click makes a move, and
# every whole step lasts more than the step length.  The cycles that the
# server skipped while recording (it says so in its log) may each have cost
# a click its move, or moved a move off its click.
skipped=$(tail -n +$((log_before + 1)) "$work/jackd.log" | grep -c 'was not finished' || true)
"$check" --within $period --excused "$skipped" --step-length $((rate / 8)) \
    "$work/pitch.wav" 8 8 -2 "${notes[@]}" ||
    fail "pitch_out did not follow the steps on the clock"
echo "jalv ran Quorvel on a clock: current_step advanced and pitch_out followed"
