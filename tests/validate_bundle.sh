#!/bin/sh
# Validates the bundle's data files against the LV2 schemas: zero errors.
# usage: validate_bundle.sh SORD_VALIDATE SCHEMA_DIR BUNDLE_DIR
set -eu
validate=$1 schemas=$2 bundle=$3
ls "$schemas"/*.lv2/*.ttl >/dev/null
out=$("$validate" "$schemas"/*.lv2/*.ttl "$bundle"/*.ttl 2>&1) || { echo "$out"; exit 1; }
echo "$out"
echo "$out" | grep -q '^Found 0 errors' || exit 1
