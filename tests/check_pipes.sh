#!/usr/bin/env bash
# No script reads a pipe with a reader that stops early (grep -q, grep -m,
# head, sed's q, awk's exit) under pipefail: when the reader stops before the
# writer has written everything, the writer dies of SIGPIPE and pipefail
# fails the pipeline, now and then, as the machine's load decides.  Such a
# reader takes its input whole instead: from a file, or a here-string of the
# writer's captured output.  The scripts that set pipefail are checked, and
# those they source.
#
# usage: check_pipes.sh SOURCE_DIR
set -euo pipefail
src=$1
cd "$src"
candidates=(scripts/* tests/*.sh tests/modgui/*.sh .ci/run)
checked=()
for f in "${candidates[@]}"; do
    [ -f "$f" ] && grep -q 'pipefail' "$f" && checked+=("$f")
done
# What those source, by name (source "$here/jack_rig.sh", .../common.sh).
for f in "${candidates[@]}"; do
    [ -f "$f" ] || continue
    name=$(basename "$f")
    grep -Eq "^[[:space:]]*(source|\.)[[:space:]].*/${name//./\\.}\"?\$" "${checked[@]}" && checked+=("$f")
done
mapfile -t checked < <(printf '%s\n' "${checked[@]}" | sort -u)

status=0
for f in "${checked[@]}"; do
    # Continuation lines joined; comments dropped.
    found=$(awk '
        { line = $0; sub(/^[ \t]*#.*/, "", line) }
        cont != "" { line = cont " " line; cont = "" }
        cont == "" && !joined { first = NR }
        /\\$/ || /\|[ \t]*$/ { sub(/\\$/, "", line); cont = line; joined = 1; next }
        { joined = 0
          if (match(line, /(^|[^|])\|[ \t]*(grep[ \t]+(-[A-Za-z]*[qm]|--quiet|--max-count)|head([ \t]|$)|sed[ \t][^|]*[0-9]q|awk[ \t].*[^a-z_]exit([^a-z_]|$))/))
              print first ": " line }
    ' "$f")
    if [ -n "$found" ]; then
        echo "$f: a reader that stops early, on a pipe, under pipefail:"
        sed 's/^/  line /' <<<"$found"
        status=1
    fi
done
[ $status -eq 0 ] && echo "no early-stopping reader on a pipe in: ${checked[*]}"
exit $status
