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
    dpkg-query -W -f='${Architecture} ${Status}\n' "$name" 2>/dev/null |
        grep -Eq "^($arch|all) install ok installed\$"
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

# Installs the Debian packages named (NAME or NAME:ARCH) that are not
# installed yet, as root.  apt's own output goes to a log, which a failure
# names.
apt_log=${QUORVEL_APT_LOG:-${TMPDIR:-/tmp}/quorvel-apt.log}
ensure_packages() {
    local missing=() p
    for p in "$@"; do
        package_installed "$p" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing Debian packages: ${missing[*]} (log: $apt_log)"
    if ! { as_root apt-get update -q &&
           as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
               "${missing[@]}"; } >>"$apt_log" 2>&1; then
        tail -n 20 "$apt_log" >&2
        echo "error: apt-get could not install ${missing[*]}; its whole output is in $apt_log" >&2
        return 1
    fi
}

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
# master).
build_packages+=(libsndfile1-dev libbenchmark-dev jalv jackd2 libjack-jackd2-dev)

# Used by the scripts alone: Ninja, clang (scripts/test builds with both
# compilers) and lilv's tools (the demo's lv2info).
script_packages=(ninja-build clang lilv-utils)
build_packages+=("${script_packages[@]}")

# In the README's list but not debian/control's: build-essential, which
# Debian takes as given, and what debian/rules turns off (the benchmarks and
# the real-host test).
not_build_depends=(build-essential libbenchmark-dev jalv jackd2 libjack-jackd2-dev)

# The desktop UI: cairo and X11, pugl's sources from dpf-source; its test
# host on an X server of its own (xvfb, xauth for xvfb-run) with faked input
# (XTest) and counted redraws (XDamage); and for the UI in jalv, suil's
# wrappers that embed an X11 UI in GTK 3 and in Qt 5 (libsuil-0-0, which
# jalv brings; the Qt one needs libqt5x11extras5, which suil only
# recommends: the scripts install it, and jalv_qt5_ui runs only where it is).
build_packages+=(libcairo2-dev libx11-dev dpf-source xvfb xauth libxtst-dev libxdamage-dev)
script_packages+=(libsuil-0-0 libqt5x11extras5)
build_packages+=(libsuil-0-0 libqt5x11extras5)

# What the robustness stages of scripts/test need besides: the 64-bit ARM
# cross compiler and qemu-user to run its tests, GoogleTest's sources to build
# it for ARM, and clang's sanitizer and libFuzzer runtimes.
robustness_packages=(g++-aarch64-linux-gnu qemu-user googletest libclang-rt-14-dev)

# The 32-bit ARM (armhf) stage's cross compiler, and what the MOD deploy
# script and its test use: curl to post, python3 for the stand-in device.
robustness_packages+=(g++-arm-linux-gnueabihf curl python3)

# The MOD pedal's tests and pictures (tests/modgui/, scripts/modgui-pictures):
# headless Chromium, Node with npm for puppeteer-core, and the Debian
# packages' jQuery and mustache.  A Node that came from elsewhere, with its
# own npm, is kept.
modgui_packages=(chromium libjs-mustache libjs-jquery)
command -v node >/dev/null || modgui_packages+=(nodejs)
command -v npm >/dev/null || modgui_packages+=(npm)

# What building the Debian packages and checking them needs (scripts/package);
# the build dependencies themselves come from debian/control.
package_packages=(build-essential dpkg-dev debhelper lintian git sordi lv2-dev)
