#!/usr/bin/env bash
# Installing from a build as the README says, by copying the build tree's
# bundles (cp -r build/lv2/quorvel.lv2 ~/.lv2/): each copy is whole, real
# files and no link, and a host with only the copies' folder on its LV2 path
# lists the plug-in and loads it from there.
#
# usage: check_bundle_copy.sh LV2_DIR [no-run]
#   LV2_DIR  the build tree's lv2/
#   no-run   the libraries are only found, not run: a sanitizer build's
#            libraries need the sanitizer's runtime in the host, which
#            lv2bench lacks
set -euo pipefail
lv2=$1
run=${2:-run}
for tool in lv2ls lv2info; do
    command -v $tool >/dev/null || { echo "skipped: no $tool (Debian's lilv-utils)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/lv2"
status=0
for bundle in "$lv2"/*.lv2; do
    [ ! -L "$bundle" ] || { echo "FAIL: $bundle is a link, not a folder"; status=1; }
    cp -r "$bundle" "$work/lv2/"
    copy=$work/lv2/$(basename "$bundle")
    links=$(find "$copy" -type l)
    [ -z "$links" ] || { echo "FAIL: the copy holds links: $links"; status=1; }
    diff -r "$bundle" "$copy" >/dev/null || { echo "FAIL: the copy of $bundle differs from it"; status=1; }
done
[ $status -eq 0 ] || exit 1

# Every plug-in that the build's bundles hold is found in the copies, and
# Quorvel among them.
mapfile -t uris < <(LV2_PATH=$lv2 lv2ls 2>/dev/null)
grep -qx http://quorvel.org/lv2/quorvel <<<"$(printf '%s\n' "${uris[@]}")" ||
    { echo "FAIL: lv2ls finds no Quorvel in $lv2 itself"; exit 1; }
listed=$(LV2_PATH=$work/lv2 lv2ls 2>&1)
for uri in "${uris[@]}"; do
    grep -qx "$uri" <<<"$listed" || { echo "FAIL: lv2ls does not list $uri:"; echo "$listed"; exit 1; }
    info=$(LV2_PATH=$work/lv2 lv2info "$uri" 2>&1) || { echo "FAIL: lv2info $uri:"; echo "$info"; exit 1; }
    for field in Bundle Binary; do
        grep -q $'^\t'"$field: *file://$work/lv2/quorvel.lv2/" <<<"$info" ||
            { echo "FAIL: lv2info's $field of $uri is not in the copy:"; grep $'^\t'"$field:" <<<"$info"; status=1; }
    done
    # Run, not only read: lv2info reads the description alone, lv2bench opens
    # the library and runs it, and prints its time per sample and the URI only
    # then (its exit status is 0 either way).
    if [ "$run" = run ] && command -v lv2bench >/dev/null; then
        LV2_PATH=$work/lv2 lv2bench -n 4096 "$uri" >"$work/bench.log" 2>&1 || true
        grep -Eq "^[0-9.e-]+ $uri\$" "$work/bench.log" ||
            { echo "FAIL: lv2bench could not run the copy of $uri:"; cat "$work/bench.log"; status=1; }
    fi
    [ $status -eq 0 ] && echo "found $uri in the copy:" && grep -E $'^\t(Name|Bundle|Binary):' <<<"$info"
done
exit $status
