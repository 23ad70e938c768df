# Shared by the scripts: the project's root, and installing what is missing.
# shellcheck shell=bash

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Whether a Debian package is installed: NAME for the machine's own
# architecture (or an architecture-independent one), NAME:ARCH for that one.
# A foreign architecture beside the native one can hold a second instance of
# the same name, so the architecture is always compared.
package_installed() {
    local name=${1%%:*} arch=${1#*:}
    [ "$arch" != "$1" ] || arch=$(dpkg --print-architecture)
    local status
    status=$(dpkg-query -W -f='${Architecture} ${Status}\n' "$name" 2>/dev/null) || return 1
    grep -Eq "^($arch|all) install ok installed\$" <<<"$status"
}

# Runs a command as root: directly when root already, otherwise through sudo.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        command -v sudo >/dev/null || { echo "error: need root or sudo to run: $*" >&2; return 1; }
        sudo "$@"
    fi
}

# apt-get as root, waiting up to 10 minutes for another apt or dpkg (an
# unattended upgrade, say) to let go of its locks rather than failing at once.
# DPkg::Lock::Timeout covers dpkg's locks; `apt-get update` takes the lock of
# the package lists without waiting, so that one is tried again every 10 s.
apt_lock_timeout=600
apt_get() {
    local apt=(as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=$apt_lock_timeout)
    [ "$1" = update ] || { "${apt[@]}" "$@"; return; }
    local waited=0 out status
    while :; do
        status=0
        out=$("${apt[@]}" "$@" 2>&1) || status=$?
        printf '%s\n' "$out"
        [ $status -ne 0 ] && [ $waited -lt $apt_lock_timeout ] &&
            [[ $out == *"Could not get lock /var/lib/apt/lists/lock"* ]] || return $status
        sleep 10
        waited=$((waited + 10))
    done
}

# Installs the Debian packages named (NAME or NAME:ARCH) that are not
# installed yet, as root.  apt's own output goes to a log, which a failure
# names.  The log stays in /tmp whatever TMPDIR says: a script's TMPDIR is
# for its own scratch files, which a test may watch for leftovers.
apt_log=${QUORVEL_APT_LOG:-/tmp/quorvel-apt.log}
ensure_packages() {
    local missing=() p
    for p in "$@"; do
        package_installed "$p" || missing+=("$p")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        echo "Nothing to install: the $# Debian packages needed are all installed"
        return 0
    fi
    echo "Installing Debian packages: ${missing[*]} (log: $apt_log)"
    if ! { apt_get update -q &&
           apt_get install -y -q --no-install-recommends "${missing[@]}"; } >>"$apt_log" 2>&1; then
        tail -n 20 "$apt_log" >&2
        echo "error: apt-get could not install ${missing[*]}; its whole output is in $apt_log" >&2
        return 1
    fi
}

# What scripts/demo needs, and no more: what `cmake -S . -B build -G Ninja &&
# cmake --build build` needs for both plug-ins, the desktop UI (cairo, X11
# and pugl's sources from dpf-source) and quorvel-render (lilv, libsndfile),
# with lilv's tools for the demo's listing (lv2info).  The build leaves the
# tests and the benchmarks out where GoogleTest and Google Benchmark are
# missing.  Every one of them is in build_packages too (packages_agree
# checks it), which scripts/test installs, with the rest: the test
# packages, the DAWs, the linters.
demo_packages=(build-essential cmake pkgconf ninja-build lv2-dev liblilv-dev libsndfile1-dev
               lilv-utils libcairo2-dev libx11-dev dpf-source)

# What building the plug-in and running its tests needs.  Three lists are
# held together by tests/check_packages.sh: this one, less script_packages,
# is what the README's "Building" installs; and that, less
# not_build_depends, is what debian/control's Build-Depends name.  A new
# package goes into build_packages and the README's list, and into
# debian/control or not_build_depends; one that only these scripts use goes
# into script_packages instead.
build_packages=(build-essential cmake pkgconf lv2-dev liblilv-dev libgtest-dev sordi)

# quorvel-render (libsndfile), the benchmarks, and the real-host tests (jalv
# on a JACK server with the dummy driver; jackd2 also brings jack_metro,
# jack_rec and jack_midi_dump; libjack-jackd2-dev builds their timebase
# master and keyboard client); lilv's tools (lv2ls, lv2info, lv2bench: the
# demo's listing, and the tests of a bundle copied out of the build).
build_packages+=(libsndfile1-dev libbenchmark-dev jalv jackd2 libjack-jackd2-dev lilv-utils)

# debhelper, whose dry run of debian/rules shows what each architecture's
# package holds (package_files_every_arch).
build_packages+=(debhelper)

# Used by the scripts alone: Ninja and clang (scripts/test builds with both
# compilers).
script_packages=(ninja-build clang)
build_packages+=("${script_packages[@]}")

# In the README's list but not debian/control's: build-essential, which
# Debian takes as given, debhelper, which Build-Depends names as
# debhelper-compat, and what debian/rules turns off (the benchmarks and the
# real-host tests).
not_build_depends=(build-essential debhelper libbenchmark-dev jalv jackd2 libjack-jackd2-dev fonts-dejavu-core)

# The desktop UI: cairo and X11, pugl's sources from dpf-source; its test
# host on an X server of its own (xvfb, xauth for xvfb-run) with faked input
# (XTest) and counted redraws (XDamage); and for the UI in jalv, suil's
# wrappers that embed an X11 UI in GTK 3 and in Qt 5 (libsuil-0-0, which
# jalv brings; the Qt one needs libqt5x11extras5, which suil only
# recommends: the scripts install it, and jalv_qt5_ui runs only where it is).
build_packages+=(libcairo2-dev libx11-dev dpf-source xvfb xauth libxtst-dev libxdamage-dev)
script_packages+=(libsuil-0-0 libqt5x11extras5)
build_packages+=(libsuil-0-0 libqt5x11extras5)

# The font the UI draws with and its pictures are made and compared with
# (DejaVu Sans, pinned by tests/fonts.conf; ui_picture_* needs it).  The
# package build runs no test in jalv, so debian/control need not name it.
build_packages+=(fonts-dejavu-core)

# lv2lint, which the tests build from its source tarball when they are given
# it (it is no Debian package): meson to build it, libelf for its checks of
# the ELF files (with Ninja, pkgconf, lv2-dev, liblilv-dev, libx11-dev and
# xvfb from the lists above).
script_packages+=(meson libelf-dev)
build_packages+=(meson libelf-dev)

# Quorvel MIDI in the DAWs: Ardour 7, headless (ardour_lists_quorvel_midi,
# ardour_plays_quorvel_midi, ardour_plays_quorvel_midi_lanes,
# ardour_loops_quorvel_midi), with ACE Reasonable Synth from Ardour's
# plug-ins; Qtractor, driven through its windows by xdotool
# (qtractor_takes_quorvel_midi).  The tests skip without them, so the
# README's list leaves them out.
script_packages+=(ardour ardour-lv2-plugins qtractor xdotool)
build_packages+=(ardour ardour-lv2-plugins qtractor xdotool)

# What the robustness stages of scripts/test need besides: the 64-bit ARM
# cross compiler and qemu-user to run its tests, GoogleTest's sources to build
# it for ARM, and clang's sanitizer and libFuzzer runtimes.
robustness_packages=(g++-aarch64-linux-gnu qemu-user googletest libclang-rt-14-dev)

# The 32-bit ARM (armhf) stage's cross compiler, and what the MOD deploy
# script and its test use: curl to post, python3 for the stand-in device.
robustness_packages+=(g++-arm-linux-gnueabihf curl python3)

# The MOD pedal's tests and pictures (tests/modgui/, scripts/modgui-pictures):
# headless Chromium, Node with npm for puppeteer-core, and the Debian
# packages' jQuery and mustache (the font the pedal is shown with is
# build_packages' fonts-dejavu-core).  A Node that came from elsewhere, with
# its own npm, is kept.
modgui_packages=(chromium libjs-mustache libjs-jquery)
command -v node >/dev/null || modgui_packages+=(nodejs)
command -v npm >/dev/null || modgui_packages+=(npm)

# What building the Debian packages and checking them needs (scripts/package);
# the build dependencies themselves come from debian/control.
package_packages=(build-essential dpkg-dev debhelper lintian git sordi lv2-dev)

# What a host offers of a plug-in, as the demo shows it: its name, its
# bundle and its presets, from lv2info with only LV2_DIR on the LV2 path.
#   host_offer LV2_DIR URI
# lv2info's whole output is read before it is filtered: a filter that stops
# reading early (awk's exit, head, grep -q) would kill lv2info with SIGPIPE
# whenever it had more to write, and under pipefail that ends the script.
host_offer() {
    local info
    info=$(LV2_PATH=$1 lv2info "$2") || { echo "error: lv2info found no $2 in $1" >&2; return 1; }
    awk '/^\t(Name|Bundle):/ { print } /Presets:/ { p = 1 } p && /^$/ { exit } p { print }' <<<"$info"
}
