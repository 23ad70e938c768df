#!/bin/sh
# The steps' lanes in bundle/quorvel_midi.ttl are what describe_lanes makes
# of the port table: nobody edited them by hand, nor the table without them.
# usage: check_lanes_ttl.sh DESCRIBE_LANES TTL
set -eu
tool=$1 ttl=$2
marker="# The steps' lanes, the fill switch and the seed"
line=$(grep -n -F -m 1 "$marker" "$ttl" | cut -d: -f1 || true)
[ -n "$line" ] || { echo "$ttl: no part beginning \"$marker\"; run scripts/describe-lanes"; exit 1; }
expected=$(mktemp) actual=$(mktemp)
trap 'rm -f "$expected" "$actual"' EXIT
"$tool" >"$expected"
tail -n +"$line" "$ttl" >"$actual"
if ! diff -u "$actual" "$expected"; then
    echo "$ttl: the lanes differ from the port table's (above: - the file, + the table); run scripts/describe-lanes"
    exit 1
fi
echo "the lanes in $ttl are the port table's"
