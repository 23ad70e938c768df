#!/bin/sh
# Validates the bundle's data files against schemas: zero errors.  Each
# schema directory holds bundles (NAME.lv2/*.ttl): the LV2 standard's own,
# and those of the extensions that the bundle uses besides.
# usage: validate_bundle.sh SORD_VALIDATE BUNDLE_DIR SCHEMA_DIR...
set -eu
validate=$1 bundle=$2
shift 2
[ $# -ge 1 ] || { echo "usage: validate_bundle.sh SORD_VALIDATE BUNDLE_DIR SCHEMA_DIR..." >&2; exit 2; }
for schemas in "$@"; do
    ls "$schemas"/*.lv2/*.ttl >/dev/null
done
files=
for schemas in "$@"; do
    files="$files $schemas/*.lv2/*.ttl"
done
# shellcheck disable=SC2086 # the globs are meant to expand
out=$("$validate" $files "$bundle"/*.ttl 2>&1) || { echo "$out"; exit 1; }
echo "$out"
echo "$out" | grep -q '^Found 0 errors' || exit 1
