#!/bin/sh
# The tarball for MOD's devices holds both plug-ins and leaves the desktop UI
# out (the devices have no X11), while the build tree's bundle has it: no UI
# file packed, and a manifest that names the plug-ins' libraries and no UI.
# usage: check_mod_tarball.sh BUILD_DIR TARBALL
set -eu
build=$1 tarball=$2
# The build's output only when it fails, and then whole: its error is what
# the test has to say.
if ! out=$(cmake --build "$build" --target mod_tarball 2>&1); then
    echo "$out"
    echo "FAIL: cmake --build $build --target mod_tarball failed (above)"
    exit 1
fi
status=0
grep -q 'X11UI' "$build/lv2/quorvel.lv2/manifest.ttl" ||
    { echo "the build tree's manifest names no X11 UI: nothing to leave out"; status=1; }
files=$(tar -tzf "$tarball")
for f in quorvel_ui.so quorvel_ui.ttl; do
    if echo "$files" | grep -q "/$f\$"; then echo "$tarball packs $f"; status=1; fi
done
manifest=$(tar -xzOf "$tarball" quorvel.lv2/manifest.ttl)
if echo "$manifest" | grep -Eq 'X11UI|quorvel_ui|ui:ui'; then
    echo "the tarball's manifest names the desktop UI:"; echo "$manifest" | grep -E 'X11UI|quorvel_ui|ui:ui'; status=1
fi
echo "$manifest" | grep -q 'lv2:binary <quorvel.so>' || { echo "the tarball's manifest lacks the plug-in's library"; status=1; }
# Quorvel MIDI goes to the devices too: its library, named in the manifest.
echo "$manifest" | grep -q 'lv2:binary <quorvel_midi.so>' || { echo "the tarball's manifest lacks Quorvel MIDI's library"; status=1; }
for f in quorvel_midi.so quorvel_midi.ttl; do
    echo "$files" | grep -q "^quorvel.lv2/$f\$" || { echo "$tarball lacks $f"; status=1; }
done
[ $status -ne 0 ] || echo "$(basename "$tarball"): the plug-in without the desktop UI:" $files
exit $status
