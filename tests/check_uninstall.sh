#!/usr/bin/env bash
# A source install taken away again: the build installed into a scratch
# folder (DESTDIR, as a package build does), then uninstalled
# (cmake/uninstall.cmake, which the target `uninstall` runs), leaves no file
# and no bundle folder, and the folders around them stay; run again, it
# removes nothing and fails nothing.  Then a user's install with the bundle
# in ~/.lv2: the uninstall takes the bundle and leaves ~/.lv2, even empty.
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
# The folders around the files that stay: those the install made (a build
# without quorvel-render, as the cross builds are, makes no bin/).
prefix_dirs=()
for dir in bin share/man/man1; do
    [ -d "$(dirname "$lv2_dir")/../$dir" ] && prefix_dirs+=("$dir")
done

uninstall() {
    cmake -DBUILD_DIR="$build" -P "$src/cmake/uninstall.cmake" >"$work/uninstall.log" 2>&1 ||
        { cat "$work/uninstall.log"; echo "FAIL: uninstall failed"; exit 1; }
}
uninstall
left=$(find "$DESTDIR" -type f ! -path "$lv2_dir/mine.txt"; find "$DESTDIR" -type d -name '?*.lv2')
[ -z "$left" ] || { echo "FAIL: left after the uninstall:"; echo "$left"; exit 1; }
[ -f "$lv2_dir/mine.txt" ] || { echo "FAIL: the uninstall removed a file it had not installed"; exit 1; }
[ -z "$(ls -A "$TMPDIR")" ] || { echo "FAIL: the uninstall left scratch files: $(ls -A "$TMPDIR")"; exit 1; }
for dir in "${prefix_dirs[@]}"; do
    [ -d "$(dirname "$lv2_dir")/../$dir" ] || { echo "FAIL: the uninstall removed <prefix>/$dir"; exit 1; }
done
tail -n 1 "$work/uninstall.log"
uninstall
grep -q ' 0 of the ' "$work/uninstall.log" || { cat "$work/uninstall.log"; echo "FAIL: a second uninstall removed something"; exit 1; }
echo "installed $installed files, uninstalled them all; a second uninstall found none"

# A user's install as the README gives it (CMAKE_INSTALL_PREFIX=~/.local,
# QUORVEL_LV2_DIR=~/.lv2), laid out by a small project with install rules of
# the build's shape, since the build at hand is configured for its own
# prefix.  ~/.lv2's own name ends in .lv2, as a bundle's does.
home=$work/home user=$work/user
mkdir -p "$user/modgui"
touch "$user/manifest.ttl" "$user/quorvel.ttl" "$user/modgui/icon.html" "$user/quorvel-render" \
    "$user/quorvel-render.1"
cat >"$user/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(user_install NONE)
install(FILES manifest.ttl quorvel.ttl DESTINATION ${LV2_DIR}/quorvel.lv2)
install(FILES modgui/icon.html DESTINATION ${LV2_DIR}/quorvel.lv2/modgui)
install(PROGRAMS quorvel-render DESTINATION bin)
install(FILES quorvel-render.1 DESTINATION share/man/man1)
EOF
cmake -S "$user" -B "$user/build" -DCMAKE_INSTALL_PREFIX="$home/.local" -DLV2_DIR="$home/.lv2" \
    >"$work/user.log" 2>&1 || { cat "$work/user.log"; echo "FAIL: configuring the user's install"; exit 1; }
(unset DESTDIR; cmake --install "$user/build" && cmake -DBUILD_DIR="$user/build" -P "$src/cmake/uninstall.cmake") \
    >"$work/user.log" 2>&1 || { cat "$work/user.log"; echo "FAIL: the user's install or uninstall"; exit 1; }
[ -d "$home/.lv2" ] || { cat "$work/user.log"; echo "FAIL: the uninstall removed ~/.lv2 itself"; exit 1; }
left=$(find "$home" -mindepth 1 ! -type d; find "$home/.lv2" -mindepth 1)
[ -z "$left" ] || { echo "FAIL: left after the user's uninstall:"; echo "$left"; exit 1; }
for dir in .local/bin .local/share/man/man1; do
    [ -d "$home/$dir" ] || { echo "FAIL: the user's uninstall removed ~/$dir"; exit 1; }
done
echo "a user's install (~/.lv2, ~/.local) uninstalled: the bundle gone, ~/.lv2 and ~/.local/bin kept"
