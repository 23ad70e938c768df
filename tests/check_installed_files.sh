#!/usr/bin/env bash
# Checks that an installed tree holds every file that Quorvel installs: the
# bundle in usr/lib/lv2/quorvel.lv2/ (the libraries, the manifest, the
# plug-ins' descriptions, the presets, MOD's pedal, the desktop UI),
# quorvel-render and its man page; each missing one is named.
#
#   check_installed_files.sh SOURCE_DIR TREE [--man-suffix .gz] [--no-tools] [--no-ui]
#       a tree as a package unpacks (the man page compressed: .gz);
#   check_installed_files.sh SOURCE_DIR --install BUILD_DIR [--no-tools] [--no-ui]
#                            [--lv2-dir usr/lib/lv2] [--man-dir usr/share/man]
#       the build directory installed with prefix /usr into a temporary tree,
#       where its LV2 and man page folders are as given (relative to the tree).
set -euo pipefail
src=$1 tree=$2
shift 2
build='' man_suffix='' tools=1 ui=1 lv2_dir=usr/lib/lv2 man_dir=usr/share/man
if [ "$tree" = --install ]; then
    build=$1
    shift
fi
while [ $# -gt 0 ]; do
    case $1 in
        --man-suffix) man_suffix=$2; shift 2 ;;
        --no-tools) tools=0; shift ;;
        --no-ui) ui=0; shift ;;
        --lv2-dir) lv2_dir=$2; shift 2 ;;
        --man-dir) man_dir=$2; shift 2 ;;
        *) echo "check_installed_files.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
if [ -n "$build" ]; then
    tree=$(mktemp -d)
    trap 'rm -rf "$tree"' EXIT
    DESTDIR=$tree cmake --install "$build" --prefix /usr >"$tree.log" 2>&1 ||
        { cat "$tree.log"; rm -f "$tree.log"; echo "FAIL: cmake --install $build failed"; exit 1; }
    rm -f "$tree.log"
fi

bundle=$lv2_dir/quorvel.lv2
files=("$bundle/quorvel.so" "$bundle/manifest.ttl" "$bundle/quorvel.ttl")
# Quorvel MIDI, the second plug-in: its library and its description.
files+=("$bundle/quorvel_midi.so" "$bundle/quorvel_midi.ttl")
for p in "$src"/bundle/presets/*.ttl; do
    files+=("$bundle/$(basename "$p")")
done
# MOD's pedal: its description and every file in modgui/ that it names.
files+=("$bundle/modgui.ttl")
while IFS= read -r f; do
    files+=("$bundle/$f")
done < <(sed -n 's/.*<\(modgui\/[^>]*\)>.*/\1/p' "$src/bundle/modgui.ttl")
# The desktop UI: its library and its description.
[ $ui -eq 0 ] || files+=("$bundle/quorvel_ui.so" "$bundle/quorvel_ui.ttl")
[ $tools -eq 0 ] || files+=(usr/bin/quorvel-render "$man_dir/man1/quorvel-render.1$man_suffix")

status=0
for f in "${files[@]}"; do
    [ -f "$tree/$f" ] || { echo "missing: /$f"; status=1; }
done
[ $status -ne 0 ] || echo "all ${#files[@]} files installed"
exit $status
