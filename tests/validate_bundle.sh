#!/usr/bin/env bash
# Validates the bundle's data files with sord_validate against schemas
# alone: the LV2 standard's own bundles, the files that Debian's lv2-dev
# installs (whatever other plug-ins lie beside them), and MOD's schemas.
#
#   validate_bundle.sh SORD_VALIDATE BUNDLE_DIR
#       against the LV2 standard: zero errors, but for those about MOD's
#       terms (mod:, modgui:), which only MOD's schemas can judge;
#   validate_bundle.sh SORD_VALIDATE BUNDLE_DIR MOD_SCHEMA_DIR
#       against both, MOD_SCHEMA_DIR holding mod.lv2/ and modgui.lv2/: zero
#       errors.  With MOD_SCHEMA_DIR empty it says how to give it and exits
#       with 77, the status that ctest reports as skipped.
#
# QUORVEL_LV2_DEV sets the package that holds the standard (default
# lv2-dev of the machine's architecture: dpkg needs the architecture named
# once a foreign one may have the package installed too).
set -euo pipefail
[ $# -eq 2 ] || [ $# -eq 3 ] ||
    { echo "usage: validate_bundle.sh SORD_VALIDATE BUNDLE_DIR [MOD_SCHEMA_DIR]" >&2; exit 2; }
validate=$1 bundle=$2
mod_ns='http://moddevices.com/ns/'

if [ $# -eq 3 ]; then
    mod=$3
    if [ -z "$mod" ]; then
        echo "skipped: no folder of MOD's schemas given; configure with" \
             "-DQUORVEL_MOD_SCHEMA_DIR=DIR, DIR holding mod.lv2/ and modgui.lv2/" \
             "(MOD's published LV2 extension schemas; CI passes ../shared/schemas)"
        exit 77
    fi
    for b in mod modgui; do
        [ -f "$mod/$b.lv2/manifest.ttl" ] || { echo "error: $mod has no $b.lv2/manifest.ttl"; exit 2; }
    done
fi

package=${QUORVEL_LV2_DEV:-lv2-dev:$(dpkg --print-architecture)}
mapfile -t standard < <(dpkg -L "$package" 2>/dev/null | grep -E '/[^/]+\.lv2/[^/]+\.ttl$' || true)
[ ${#standard[@]} -gt 0 ] || { echo "error: dpkg names no LV2 data files of $package (is it installed?)"; exit 2; }
files=("${standard[@]}")
[ $# -eq 2 ] || files+=("$mod"/mod.lv2/*.ttl "$mod"/modgui.lv2/*.ttl)
files+=("$bundle"/*.ttl)

status=0
out=$("$validate" "${files[@]}" 2>&1) || status=$?
if [ $# -eq 3 ]; then
    echo "$out"
    [ $status -eq 0 ] && grep -q '^Found 0 errors' <<<"$out" || exit 1
    exit 0
fi

# Each error is a line "error: ..." and the indented lines under it.  Those
# naming one of MOD's terms are set aside; any other fails.
others=$(echo "$out" | awk -v ns="$mod_ns" '
    function flush() { if (block != "" && index(block, ns) == 0) printf "%s", block; block = "" }
    /^error: / { flush(); block = $0 "\n"; next }
    /^[ \t]/ || /^$/ { if (block != "") block = block $0 "\n"; next }
    { flush(); print }
    END { flush() }
')
mod_errors=$(echo "$out" | awk -v ns="$mod_ns" '
    /^error: / { if (block != "" && index(block, ns) > 0) n++; block = $0; next }
    /^[ \t]/ || /^$/ { block = block $0; next }
    { if (block != "" && index(block, ns) > 0) n++; block = "" }
    END { if (block != "" && index(block, ns) > 0) n++; print n + 0 }
')
echo "$others"
if grep -q '^error: ' <<<"$others"; then
    exit 1
fi
echo "against the LV2 standard alone: no error but $mod_errors about MOD's terms, which the check with MOD's schemas judges"
