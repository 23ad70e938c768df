#!/usr/bin/env bash
# The Debian packages for every architecture hold every file, the desktop UI
# included: for each, debian/rules' configure step is run in debhelper's
# dry-run mode, as dpkg-buildpackage runs it for that architecture (-a ARCH
# -Pcross,nocheck for a foreign one, as scripts/package builds them), and the
# project is configured with the settings it prints, the compilers aside: a
# cross build for the project, built by nothing.  The files its install
# would write are held to check_installed_files.sh's list, and to the native
# package's.  A cross package is built only by scripts/package, so without
# this a flag dropped from debian/rules loses its files unseen.
#
# usage: check_package_files.sh SOURCE_DIR [ARCH...]   (default: amd64 arm64 armhf)
set -euo pipefail
src=$(cd "$1" && pwd)
shift
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(amd64 arm64 armhf)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for tool in dpkg-architecture dh_auto_configure; do
    command -v "$tool" >/dev/null ||
        { echo "SKIP: no $tool (apt-get install dpkg-dev debhelper)"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
native=$(dpkg --print-architecture)
# The native one first: the others are compared with it.
ordered=()
for arch in "${arches[@]}"; do [ "$arch" != "$native" ] || ordered+=("$arch"); done
for arch in "${arches[@]}"; do [ "$arch" = "$native" ] || ordered+=("$arch"); done
status=0
for arch in "${ordered[@]}"; do
    # debian/ alone, beside a CMakeLists.txt for debhelper to find the build
    # system by: its dry run writes nothing, but makes no mess if it did.
    rules=$work/$arch/source
    mkdir -p "$rules"
    cp -r "$src/debian" "$rules/"
    : >"$rules/CMakeLists.txt"
    profiles=''
    [ "$arch" = "$native" ] || profiles='cross nocheck'
    # What a package build's environment holds, and nothing of this one's
    # (the package build runs this test too, inside its own).
    if ! printed=$(cd "$rules" && env -i PATH="$PATH" HOME="$work" DEB_BUILD_PROFILES="$profiles" \
            DH_VERBOSE=1 DH_NO_ACT=1 dpkg-architecture -a"$arch" -f -c debian/rules override_dh_auto_configure \
            2>"$work/$arch.err"); then
        cat "$work/$arch.err"
        echo "FAIL: $arch: debian/rules override_dh_auto_configure failed"
        status=1
        continue
    fi
    line=$(grep -E '^\s*cd [^ ]+ && cmake ' <<<"$printed" | tail -n 1) ||
        { echo "$printed"; echo "FAIL: $arch: debian/rules ran no cmake"; status=1; continue; }
    args=()
    eval "args=(${line#*&& cmake })"
    # The settings, less the source folder and the compilers
    # and pkg-config for ARCH: the machine's own do for a configure.
    settings=()
    for a in "${args[@]}"; do
        case $a in
            ..|-DCMAKE_C_COMPILER=*|-DCMAKE_CXX_COMPILER=*|-DPKG_CONFIG_EXECUTABLE=*|-DPKGCONFIG_EXECUTABLE=*|-DQMAKE_EXECUTABLE=*) ;;
            *) settings+=("$a") ;;
        esac
    done
    build=$work/$arch/build
    if ! cmake -S "$src" -B "$build" "${settings[@]}" >"$work/$arch.log" 2>&1; then
        cat "$work/$arch.log"
        echo "FAIL: $arch: the project did not configure with debian/rules' settings: ${settings[*]}"
        status=1
        continue
    fi
    if grep -qs 'CMAKE_CROSSCOMPILING "TRUE"' "$build"/CMakeFiles/*/CMakeSystem.cmake; then
        kind="a cross build for $(sed -n 's/^CMAKE_SYSTEM_PROCESSOR:[A-Z]*=//p' "$build/CMakeCache.txt")"
    else
        kind="a native build"
    fi
    # The multiarch folder, in a form common to every architecture.
    triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
    cmake -DBUILD_DIR="$build" -DPREFIX=/usr -P "$here/list_install.cmake" | grep '^/' |
        sed "s|/$triplet/|/MULTIARCH/|" >"$work/$arch.files"
    tree=$work/$arch/tree
    while IFS= read -r f; do
        mkdir -p "$tree$(dirname "$f")"
        : >"$tree$f"
    done <"$work/$arch.files"
    if ! missing=$("$here/check_installed_files.sh" "$src" "$tree"); then
        echo "$missing" | sed "s|^missing: |FAIL: the $arch package would lack |"
        echo "  (debian/rules configures it with:$(printf ' %s' "${settings[@]}" | grep -o ' -DQUORVEL_[^ ]*' | tr -d '\n'))"
        status=1
    elif [ "$arch" != "$native" ] && [ -f "$work/$native.files" ] &&
            ! differ=$(diff "$work/$native.files" "$work/$arch.files"); then
        echo "FAIL: the $arch package would not hold what the $native package holds (< $native, > $arch):"
        echo "$differ"
        status=1
    else
        echo "$arch: $(wc -l <"$work/$arch.files") files, as the package holds them, from $kind"
    fi
done
exit $status
