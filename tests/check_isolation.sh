#!/usr/bin/env bash
# The tests check the build tree alone, whatever else lies on the LV2 path:
# with a broken bundle and another Quorvel (as a package would install it,
# but with a library that cannot load and other defaults) on LV2_PATH, then
# in ~/.lv2 with LV2_PATH unset, then in /usr/lib/lv2 beside the LV2
# standard's bundles (a copy mounted over it in a mount namespace of
# the test's own, where the machine allows one), the tests that load the
# bundle through lilv and the bundle's validation still pass.
#
# usage: check_isolation.sh SORD_VALIDATE BUNDLE_DIR TEST_PROGRAM...
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
validate=$1 bundle=$2
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lv2=$work/lv2
mkdir -p "$lv2/broken.lv2" "$lv2/quorvel.lv2" "$work/home"
ln -s "$lv2" "$work/home/.lv2"
cat >"$lv2/broken.lv2/manifest.ttl" <<'TTL'
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<urn:quorvel-test:broken> a lv2:Plugin ; lv2:binary <broken.so> ; lv2:undefinedTerm 1 ;
    rdfs:seeAlso <broken.ttl> .
TTL
echo '<urn:quorvel-test:broken> this is no Turtle' >"$lv2/broken.lv2/broken.ttl"
cp "$bundle"/*.ttl "$lv2/quorvel.lv2/"
echo 'not a library' >"$lv2/quorvel.lv2/quorvel.so"
sed -i 's/lv2:default 120/lv2:default 97/' "$lv2/quorvel.lv2/quorvel.ttl"
grep -q 'lv2:default 97' "$lv2/quorvel.lv2/quorvel.ttl" || { echo "FAIL: could not alter the other Quorvel"; exit 1; }

status=0
# check NAME WHERE COMMAND...: the command passes; its output shows if not.
check() {
    local name=$1 where=$2
    shift 2
    if "$@" >"$work/out" 2>&1; then
        echo "$name passes with a broken bundle and another Quorvel $where"
    else
        cat "$work/out"
        echo "FAIL: $name fails with a broken bundle and another Quorvel $where"
        status=1
    fi
}
# /usr/lib/lv2 as a machine with more plug-ins installed has it: lv2-dev's
# bundles (where dpkg says they are), the broken bundle and the other Quorvel.
system=$work/system-lv2
mkdir -p "$system" "$work/empty-home"
dpkg -L "${QUORVEL_LV2_DEV:-lv2-dev:$(dpkg --print-architecture)}" |
    grep -E '^/usr/lib/lv2/[^/]+\.lv2/[^/]+$' | while read -r f; do
        mkdir -p "$system/$(basename "$(dirname "$f")")"
        cp "$f" "$system/$(basename "$(dirname "$f")")/"
    done
cp -r "$lv2/broken.lv2" "$lv2/quorvel.lv2" "$system/"
wheres=("on LV2_PATH" "in ~/.lv2, LV2_PATH unset")
mount_over='mount --bind "$0" /usr/lib/lv2 && exec "$@"'
if unshare -rm sh -c "$mount_over" "$system" true 2>/dev/null; then
    wheres+=("in /usr/lib/lv2, LV2_PATH unset")
else
    echo "not tried in /usr/lib/lv2: this machine makes no mount namespace (unshare -rm)"
fi

for where in "${wheres[@]}"; do
    case $where in
        "on LV2_PATH") run=(env LV2_PATH="$lv2") ;;
        "in ~/.lv2"*) run=(env -u LV2_PATH HOME="$work/home") ;;
        *) run=(env -u LV2_PATH HOME="$work/empty-home" unshare -rm sh -c "$mount_over" "$system") ;;
    esac
    for program in "$@"; do
        check "$(basename "$program")" "$where" "${run[@]}" "$program" --gtest_brief=1
    done
    check validate_bundle.sh "$where" "${run[@]}" "$here/validate_bundle.sh" "$validate" "$bundle"
done
exit $status
