#!/usr/bin/env bash
# The demo's listing of what a host offers (host_offer in scripts/common.sh:
# the plug-in's name, bundle and presets from lv2info) succeeds every time
# and says the same every time, under pipefail, as the demo runs it.  Its
# filter stops reading at the end of the presets, while lv2info would go on
# writing: fed through a pipe, lv2info then died of SIGPIPE in about one run
# in seven here, so many runs show that the listing no longer depends on who
# finishes first.
#
# usage: check_host_offer.sh SOURCE_DIR LV2_DIR [RUNS]   (default: 200 runs)
set -euo pipefail
src=$1 lv2=$2 runs=${3:-200}
command -v lv2info >/dev/null || { echo "skipped: no lv2info (Debian's lilv-utils)"; exit 77; }
# shellcheck source=scripts/common.sh
source "$src/scripts/common.sh"
uri=http://quorvel.org/lv2/quorvel

first=$(host_offer "$lv2" "$uri") || { echo "FAIL: host_offer failed on its first run"; exit 1; }
echo "$first"
status=0
grep -q $'^\tName: *Quorvel$' <<<"$first" || { echo "FAIL: no name"; status=1; }
grep -q $'^\tBundle: *file://'"$lv2/quorvel.lv2/\$" <<<"$first" || { echo "FAIL: not the bundle in $lv2"; status=1; }
# Every preset of the bundle's manifest for Quorvel, by its label.
for preset in "$src"/bundle/presets/*.ttl; do
    grep -qF "lv2:appliesTo <$uri> ;" "$preset" || continue
    label=$(sed -n 's/.*rdfs:label "\([^"]*\)".*/\1/p' "$preset")
    grep -q $'^\t *'"$label\$" <<<"$first" || { echo "FAIL: preset '$label' not listed"; status=1; }
done
[ $status -eq 0 ] || exit 1

failed=0 differed=0
for _ in $(seq "$runs"); do
    if out=$(host_offer "$lv2" "$uri"); then
        [ "$out" = "$first" ] || differed=$((differed + 1))
    else
        failed=$((failed + 1))
    fi
done
echo "host_offer: $runs runs, $failed failed, $differed listed something else"
[ $failed -eq 0 ] && [ $differed -eq 0 ]
