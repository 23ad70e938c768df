#!/bin/sh
# Checks that the packages the README's "Building" installs are what
# debian/control's Build-Depends name, less debhelper (which only the package
# build needs), plus build-essential (which Debian takes as given in every
# package build) and what debian/rules turns off: the benchmarks
# (libbenchmark-dev) and the real-host test (jalv and jackd2).
# usage: check_build_depends.sh SOURCE_DIR
set -eu
src=$1

readme=$(awk '
    /^## / { building = ($0 == "## Building") }
    building && /apt(-get)? install / { command = 1; sub(/.*apt(-get)? install /, "") }
    building && command { line = $0; more = sub(/\\$/, "", line); printf "%s ", line; if (!more) exit }
' "$src/README.md" | tr -s ' ' '\n' | grep -v '^$' | sort -u)
[ -n "$readme" ] || { echo "README.md: no 'apt install' line under '## Building'"; exit 1; }

build_depends=$(awk '
    /^Build-Depends:/ { field = 1; sub(/^Build-Depends:/, ""); print; next }
    field && /^[ \t]/ { print; next }
    { field = 0 }
' "$src/debian/control" | tr ',|' '\n\n' |
    sed -e 's/([^)]*)//g' -e 's/<[^>]*>//g' -e 's/\[[^]]*\]//g' -e 's/:[a-z0-9]*//' -e 's/[[:space:]]//g' |
    grep -v '^$' | grep -vx 'debhelper-compat')

expected=$(printf '%s\n' $build_depends build-essential libbenchmark-dev jalv jackd2 | sort -u)
status=0
for p in $readme; do
    echo "$expected" | grep -qx "$p" || { echo "README.md installs $p, which debian/control does not name"; status=1; }
done
for p in $expected; do
    echo "$readme" | grep -qx "$p" || { echo "README.md does not install $p"; status=1; }
done
[ $status -eq 0 ] && echo "README.md's 'Building' installs:" $readme
exit $status
