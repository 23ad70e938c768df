#!/usr/bin/env bash
# scripts/mod-deploy against a stand-in for a MOD device on 127.0.0.1
# (tests/mod_device.py, which decodes, unpacks and checks the bundle as the
# device does): the bundle arrives whole, and every bad case (no device, a
# device that cannot be reached, an upload refused) ends with a clear message
# and a non-zero status, and leaves no file behind.
#
# usage: tests/mod_deploy.sh BUILD_DIR ARCH   (a cross build for aarch64 or armhf)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$(cd "$1" && pwd) arch=$2
case $arch in
    aarch64) machine=AArch64 ;;
    armhf) machine=ARM ;;
    *) echo "usage: tests/mod_deploy.sh BUILD_DIR aarch64|armhf" >&2; exit 2 ;;
esac

work=$(mktemp -d)
device_pid=
cleanup() {
    if [ -n "$device_pid" ]; then
        kill "$device_pid" 2>/dev/null || true
        wait "$device_pid" 2>/dev/null || true
    fi
    # The build's own library back, if a check stopped while it was changed.
    if [ -f "$work/built.so" ] && ! cmp -s "$work/built.so" "$build/lv2/quorvel.lv2/quorvel.so"; then
        cp "$work/built.so" "$build/lv2/quorvel.lv2/quorvel.so"
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

# Starts the stand-in device with the given mode; sets $port.
start_device() {
    if [ -n "$device_pid" ]; then
        kill "$device_pid" 2>/dev/null || true
        wait "$device_pid" 2>/dev/null || true
    fi
    rm -rf "$work/device" "$work/port"
    mkdir -p "$work/device"
    python3 "$here/mod_device.py" "$work/port" "$work/device" "$@" &
    device_pid=$!
    for _ in $(seq 100); do
        [ -f "$work/port" ] && break
        sleep 0.1
    done
    [ -f "$work/port" ] || fail "the stand-in device did not start"
    port=$(cat "$work/port")
}

# The script's temporary files go to a directory of their own, so that any
# left behind shows.
export TMPDIR=$work/tmp QUORVEL_MOD_CONNECT_TIMEOUT=5 QUORVEL_MOD_TIMEOUT=30
mkdir -p "$TMPDIR"
deploy() {
    "$root/scripts/mod-deploy" --arch "$arch" --build-dir "$build" "$@" >"$work/out" 2>&1
}
left_behind() {
    find "$TMPDIR" -mindepth 1
    find "$build" -maxdepth 1 -name 'quorvel-lv2-*' ! -name "quorvel-lv2-$arch.tar.gz"
}

# The bundle arrives whole: every data file as built, and the library as
# just built (the build's own, stripped as the tarball strips it), for the
# device's processor, exporting the entry point.
strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build/CMakeCache.txt")
objcopy=$(sed -n 's/^CMAKE_OBJCOPY:FILEPATH=//p' "$build/CMakeCache.txt")
[ -x "$strip" ] && [ -x "$objcopy" ] || fail "no strip or objcopy named in $build/CMakeCache.txt"
installed=$work/device/quorvel.lv2
# deploy_whole WHAT: deploys to a fresh stand-in and compares what arrives.
deploy_whole() {
    start_device
    deploy "127.0.0.1:$port" || { cat "$work/out"; fail "mod-deploy failed ($1)"; }
    grep -q '"ok": true' "$work/out" || { cat "$work/out"; fail "the device did not install it ($1)"; }
    [ -f "$installed/manifest.ttl" ] || fail "the device found no quorvel.lv2/manifest.ttl ($1)"
    # The desktop UI stays behind (the devices have no X11): the manifest
    # is the one without it, and no file of the UI arrives.
    cmp -s "$build/manifest-without-ui.ttl" "$installed/manifest.ttl" ||
        fail "the device's manifest.ttl is not the build's manifest without the desktop UI ($1)"
    local f
    for f in "$build"/lv2/quorvel.lv2/*.ttl; do
        case $(basename "$f") in manifest.ttl | quorvel_ui.ttl) continue ;; esac
        cmp -s "$f" "$installed/$(basename "$f")" || fail "$(basename "$f") differs on the device ($1)"
    done
    for f in quorvel_ui.so quorvel_ui.ttl; do
        [ ! -e "$installed/$f" ] || fail "the device has the desktop UI's $f ($1)"
    done
    # The pedal for MOD's web UI: every file that modgui.ttl names, as built.
    local modgui_files
    modgui_files=$(sed -n 's/.*<\(modgui\/[^>]*\)>.*/\1/p' "$build/lv2/quorvel.lv2/modgui.ttl")
    [ -n "$modgui_files" ] || fail "modgui.ttl names no file in modgui/"
    for f in $modgui_files; do
        cmp -s "$build/lv2/quorvel.lv2/$f" "$installed/$f" || fail "$f is missing on the device or differs ($1)"
    done
    [ "$(ls "$installed/modgui" | wc -l)" -eq "$(ls "$build/lv2/quorvel.lv2/modgui" | wc -l)" ] ||
        fail "the device's modgui/ holds other files than the build's: $(ls "$installed/modgui") ($1)"
    [ "$(ls "$installed" | wc -l)" -eq "$(ls "$build/lv2/quorvel.lv2" | grep -cv '^quorvel_ui\.')" ] ||
        fail "the device has other files than the build: $(ls "$installed") ($1)"
    "$strip" --strip-unneeded -o "$work/stripped.so" "$build/lv2/quorvel.lv2/quorvel.so"
    cmp -s "$work/stripped.so" "$installed/quorvel.so" ||
        fail "the device's quorvel.so is not the build's quorvel.so, stripped ($1): the tarball holds a stale library"
    "$strip" --strip-unneeded -o "$work/stripped.so" "$build/lv2/quorvel.lv2/quorvel_midi.so"
    cmp -s "$work/stripped.so" "$installed/quorvel_midi.so" ||
        fail "the device's quorvel_midi.so is not the build's, stripped ($1)"
    [ -z "$(left_behind)" ] || fail "left behind: $(left_behind) ($1)"
}
deploy_whole "as built"
grep -q "Machine: *$machine\$" <<<"$(readelf --file-header "$installed/quorvel.so")" ||
    fail "the library on the device is not for $machine"
"$here/check_library.sh" "$installed/quorvel.so" >/dev/null || fail "the library on the device is broken"
echo "installed on the stand-in device: $(ls "$installed" | tr '\n' ' ')"

# A library built again after the last deploy is the one that the next
# deploy packs: here a copy of it with one more section, newer than the
# tarball; then the build's own again.
cp -p "$build/lv2/quorvel.lv2/quorvel.so" "$work/built.so"
echo "$work" >"$work/probe"
"$objcopy" --add-section .quorvel_probe="$work/probe" "$work/built.so" "$work/changed.so"
sleep 1  # a newer time than the tarball's, at any clock resolution
cp "$work/changed.so" "$build/lv2/quorvel.lv2/quorvel.so"
deploy_whole "after the library changed"
sleep 1
cp "$work/built.so" "$build/lv2/quorvel.lv2/quorvel.so"
deploy_whole "after the library changed back"
echo "a library changed after a deploy is the one that the next deploy installs"

# Bad cases: the status, a message naming the trouble, nothing left behind.
# expect_failure STATUS PATTERN ARGS...
expect_failure() {
    local want=$1 pattern=$2 status=0
    shift 2
    deploy "$@" || status=$?
    [ "$status" -eq "$want" ] || { cat "$work/out"; fail "mod-deploy $*: status $status, expected $want"; }
    grep -q -- "$pattern" "$work/out" || { cat "$work/out"; fail "mod-deploy $*: no message '$pattern'"; }
    [ -z "$(left_behind)" ] || fail "mod-deploy $*: left behind: $(left_behind)"
    echo "mod-deploy $*: $(grep -m1 -- "$pattern" "$work/out")"
}
expect_failure 2 "no device given"
expect_failure 2 "is no HOST" "127.0.0.1:$port/sdk"
expect_failure 2 "unknown architecture" --arch mips "127.0.0.1:$port"
# A port on which nothing listens: the device cannot be reached.
kill "$device_pid"
wait "$device_pid" 2>/dev/null || true
device_pid=
expect_failure 1 "cannot reach the device" "127.0.0.1:$port"
start_device --refuse
expect_failure 1 "refused the upload: no room left" "127.0.0.1:$port"
start_device --fail
expect_failure 1 "refused the upload (HTTP 500): internal error" "127.0.0.1:$port"
# The status alone refuses it: the body says ok.
start_device --fail-saying-ok
expect_failure 1 "refused the upload (HTTP 500)" "127.0.0.1:$port"
[ -z "$(ls "$work/device")" ] || fail "a refused upload left files on the device"

# A build folder that the script makes and cannot configure (here: flags that
# no compiler takes) is removed again, so that the next run starts afresh
# instead of failing on a half-made build; the configure's error is shown.
status=0
CFLAGS=-fno-such-flag-quorvel CXXFLAGS=-fno-such-flag-quorvel \
    "$root/scripts/mod-deploy" --arch "$arch" --build-dir "$work/fresh" "127.0.0.1:$port" >"$work/out" 2>&1 ||
    status=$?
[ $status -eq 1 ] || { cat "$work/out"; fail "a build that cannot be configured: status $status, expected 1"; }
grep -q "cannot configure the build in $work/fresh (removed again)" "$work/out" ||
    { cat "$work/out"; fail "a build that cannot be configured: no message"; }
grep -q 'no-such-flag-quorvel' "$work/out" || { cat "$work/out"; fail "the configure's error is not shown"; }
[ ! -e "$work/fresh" ] || fail "the half-made $work/fresh is left behind"
[ -z "$(left_behind)" ] || fail "a build that cannot be configured: left behind: $(left_behind)"
echo "mod-deploy with a build that cannot be configured: $(grep -m1 'cannot configure' "$work/out")"
echo "mod-deploy: installed, and every bad case refused cleanly"
