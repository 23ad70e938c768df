#!/usr/bin/env bash
# A source install taken away again: the build installed into a scratch
# folder (DESTDIR, as a package build does), then uninstalled
# (cmake/uninstall.cmake, which the target `uninstall` runs), leaves no file
# and no bundle folder; run again, it removes nothing and fails nothing.
#
# usage: check_uninstall.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export DESTDIR=$work/root TMPDIR=$work/tmp
mkdir -p "$TMPDIR"

cmake --install "$build" >"$work/install.log" 2>&1 || { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }
installed=$(find "$DESTDIR" -type f | wc -l)
[ "$installed" -gt 0 ] || { echo "FAIL: cmake --install put no file in $DESTDIR"; exit 1; }
# A file of the user's own in the LV2 folder, beside the bundle, stays.
lv2_dir=$(dirname "$(find "$DESTDIR" -type d -name quorvel.lv2)")
echo mine >"$lv2_dir/mine.txt"

uninstall() {
    cmake -DBUILD_DIR="$build" -P "$src/cmake/uninstall.cmake" >"$work/uninstall.log" 2>&1 ||
        { cat "$work/uninstall.log"; echo "FAIL: uninstall failed"; exit 1; }
}
uninstall
left=$(find "$DESTDIR" -type f ! -path "$lv2_dir/mine.txt"; find "$DESTDIR" -type d -name '*.lv2')
[ -z "$left" ] || { echo "FAIL: left after the uninstall:"; echo "$left"; exit 1; }
[ -f "$lv2_dir/mine.txt" ] || { echo "FAIL: the uninstall removed a file it had not installed"; exit 1; }
[ -z "$(ls -A "$TMPDIR")" ] || { echo "FAIL: the uninstall left scratch files: $(ls -A "$TMPDIR")"; exit 1; }
tail -n 1 "$work/uninstall.log"
uninstall
grep -q ' 0 of the ' "$work/uninstall.log" || { cat "$work/uninstall.log"; echo "FAIL: a second uninstall removed something"; exit 1; }
echo "installed $installed files, uninstalled them all; a second uninstall found none"
