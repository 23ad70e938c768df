# Shared by the scripts: the project's root, and installing what is missing.
# shellcheck shell=bash

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Installs the Debian packages named that are not installed yet: as root
# directly, otherwise through sudo.
ensure_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing Debian packages: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "error: need root or sudo to install: ${missing[*]}" >&2; return 1; }
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What building the plug-in and running its tests needs.
build_packages=(cmake ninja-build g++ clang pkg-config binutils lv2-dev liblilv-dev
                lilv-utils sordi libgtest-dev libbenchmark-dev)

# quorvel-render (libsndfile) and the real-host test (jalv on a JACK server
# with the dummy driver; jackd2 also brings jack_metro and jack_rec).
build_packages+=(libsndfile1-dev jalv jackd2)

# What the robustness stages of scripts/test need besides: the 64-bit ARM
# cross compiler and qemu-user to run its tests, GoogleTest's sources to build
# it for ARM, and clang's sanitizer and libFuzzer runtimes.
robustness_packages=(g++-aarch64-linux-gnu qemu-user googletest libclang-rt-14-dev)

# The 32-bit ARM (armhf) stage's cross compiler, and what the MOD deploy
# script and its test use: curl to post, python3 for the stand-in device.
robustness_packages+=(g++-arm-linux-gnueabihf curl python3)
