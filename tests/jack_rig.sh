# A JACK server of a test's own, with the dummy driver (no sound card), and
# the clients the test starts on it; sourced by the real-host tests.  Sets
# $work (a scratch folder, removed at the end unless QUORVEL_KEEP is set) and
# ends, at exit, only the processes the test started: its clients (those in
# $pids, newest first), then the server.  A test may set before_cleanup to a
# command run first.
# shellcheck shell=bash

work=$(mktemp -d)
jackd_pid=
pids=()  # the JACK clients
before_cleanup=:

# Ends a process that this script started: politely, then after ten seconds
# outright.
stop() {
    kill "$1" 2>/dev/null || return 0
    for _ in $(seq 100); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

cleanup() {
    $before_cleanup
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        stop "${pids[i]}"
    done
    # The server last, with no client left: only then does it take its name
    # out of JACK's registry of servers, which has room for eight.
    [ -z "$jackd_pid" ] || stop "$jackd_pid"
    [ -n "${QUORVEL_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    for log in "$work"/*.log; do
        echo "--- $(basename "$log")"
        tail -n 30 "$log"
    done
    exit 1
}

# Waits up to $2 seconds for a JACK port matching the pattern $1.
wait_for_port() {
    local deadline=$((SECONDS + $2))
    # jack_lsp's list read whole, then searched: grep -q on a pipe would stop
    # reading at the first match, and pipefail would count jack_lsp's SIGPIPE.
    until grep -q -- "$1" <<<"$(jack_lsp 2>/dev/null)"; do
        [ $SECONDS -lt $deadline ] || fail "no JACK port $1 after $2 s"
        sleep 0.1
    done
}

# start_jack NAME RATE PERIOD: a server under a name of its own (NAME, the
# process and a random number), its log in $work/jackd.log.  Synchronous
# (-S): the dummy driver then waits for every client's cycle, where it would
# otherwise drop whole cycles under load.
start_jack() {
    export JACK_DEFAULT_SERVER="$1-$$-$RANDOM"
    export JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
    jackd -S --no-realtime --name "$JACK_DEFAULT_SERVER" -d dummy -r "$2" -p "$3" >"$work/jackd.log" 2>&1 &
    jackd_pid=$!
    jack_wait --wait --timeout 30 >/dev/null 2>&1 || fail "the JACK server did not start"
}

# start_clock NAME PORT: a metronome client NAME clicking every 400 ms
# (150 BPM, 30 ms clicks), connected to PORT; its log in $work/metro.log,
# its output port's name in $clock_port.
start_clock() {
    jack_metro --name "$1" --bpm 150 --frequency 100 --amplitude 1 --duration 30 \
        --attack 1 --decay 1 >"$work/metro.log" 2>&1 &
    pids+=($!)
    wait_for_port "^$1:" 30
    clock_port=$(grep -m1 "^$1:" <<<"$(jack_lsp)")
    jack_connect "$clock_port" "$2" || fail "cannot connect $clock_port"
}

# start_jalv CLIENT URI [JALV_ARGS...]: the plug-in at URI, from the bundles
# in $lv2_dir, in jalv as the JACK client CLIENT, its console a fifo kept
# open on fd 3 (jalv quits at the end of its input), its output in
# $work/jalv.log; returns once CLIENT:midi_out is there, with jalv's pid in
# $jalv.
start_jalv() {
    local client=$1 uri=$2
    shift 2
    mkfifo "$work/console"
    LV2_PATH=$lv2_dir jalv -n "$client" "$@" "$uri" <"$work/console" >"$work/jalv.log" 2>&1 &
    jalv=$!
    pids+=($jalv)
    exec 3>"$work/console"
    wait_for_port "^$client:midi_out" 30
}

# record_midi_out CLIENT: `jack_midi_dump -a` of CLIENT:midi_out into
# $work/dump.txt (its client named dump), with its pid in $dump.
record_midi_out() {
    stdbuf -oL jack_midi_dump -a dump >"$work/dump.txt" 2>"$work/dump.log" 3>&- &
    dump=$!
    pids+=($dump)
    wait_for_port "^dump:input" 30
    jack_connect "$1:midi_out" dump:input || fail "cannot connect $1:midi_out"
}

# jalv reads its console until the end of it: closing that ends jalv.
close_console() { exec 3>&- 2>/dev/null || true; }

# Whether a process of ours has ended (gone, or a zombie not yet waited for).
ended() {
    local state
    state=$(awk '{ print $3 }' /proc/"$1"/stat 2>/dev/null || true)
    [ "${state:-Z}" = Z ]
}

# end_jalv: jalv (of start_jalv) quits at the end of its console; waits up
# to ten seconds for it.
end_jalv() {
    close_console
    for _ in $(seq 100); do
        ended "$jalv" && break
        sleep 0.1
    done
}

# end_recording: ends record_midi_out's jack_midi_dump, which leaves JACK
# properly on SIGINT (killed by SIGTERM, it leaves the server waiting
# seconds for it), so that $work/dump.txt is whole.
end_recording() {
    kill -INT "$dump"
    for _ in $(seq 100); do
        ended "$dump" && break
        sleep 0.1
    done
    stop "$dump"
}
