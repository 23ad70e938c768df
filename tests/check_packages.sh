#!/usr/bin/env bash
# Holds three lists of packages together: what scripts/common.sh installs
# for building and testing (build_packages, less the scripts' own
# script_packages), what the README's "Building" installs, and what
# debian/control's Build-Depends name (the README's less common.sh's
# not_build_depends, plus debhelper, which only the package build needs).
# And scripts/demo's demo_packages are all among build_packages, so that
# scripts/test installs what the demo does.
# usage: check_packages.sh SOURCE_DIR
set -euo pipefail
src=$1

# shellcheck source=scripts/common.sh
source "$src/scripts/common.sh"
lines() { printf '%s\n' "$@" | grep -v '^$' | sort -u; }
# Those of the first list (one a line) that the second lacks.
minus() { comm -23 <(echo "$1") <(echo "$2"); }

readme=$(awk '
    /^## / { building = ($0 == "## Building") }
    building && /apt(-get)? install / { command = 1; sub(/.*apt(-get)? install /, "") }
    building && command { line = $0; more = sub(/\\$/, "", line); printf "%s ", line; if (!more) exit }
' "$src/README.md" | tr -s ' ' '\n' | grep -v '^$' | sort -u || true)
[ -n "$readme" ] || { echo "README.md: no 'apt install' line under '## Building'"; exit 1; }

build_depends=$(awk '
    /^Build-Depends:/ { field = 1; sub(/^Build-Depends:/, ""); print; next }
    field && /^[ \t]/ { print; next }
    { field = 0 }
' "$src/debian/control" | tr ',|' '\n\n' |
    sed -e 's/([^)]*)//g' -e 's/<[^>]*>//g' -e 's/\[[^]]*\]//g' -e 's/:[a-z0-9]*//' -e 's/[[:space:]]//g' |
    grep -v '^$' | grep -vx 'debhelper-compat' | sort -u)

installs=$(minus "$(lines "${build_packages[@]}")" "$(lines "${script_packages[@]}")")
packaged=$(minus "$readme" "$(lines "${not_build_depends[@]}")")
status=0
report() {  # MESSAGE PACKAGES...
    local message=$1 p
    shift
    for p in "$@"; do
        echo "$p: $message"
        status=1
    done
}
report "scripts/common.sh installs it (build_packages), the README's 'Building' does not: add it there, or to script_packages if only the scripts use it" \
    $(minus "$installs" "$readme")
report "the README's 'Building' installs it, scripts/common.sh's build_packages does not: add it there" \
    $(minus "$readme" "$installs")
report "the README's 'Building' installs it, debian/control's Build-Depends do not name it: add it there, or to not_build_depends in scripts/common.sh if the package build does without it" \
    $(minus "$packaged" "$build_depends")
report "debian/control's Build-Depends name it, the README's 'Building' does not install it: add it to the README and to build_packages in scripts/common.sh" \
    $(minus "$build_depends" "$packaged")
report "scripts/common.sh's not_build_depends names it, the README's 'Building' does not install it" \
    $(minus "$(lines "${not_build_depends[@]}")" "$readme")
report "scripts/common.sh's demo_packages names it, its build_packages (which scripts/test installs) does not" \
    $(minus "$(lines "${demo_packages[@]}")" "$(lines "${build_packages[@]}")")
[ $status -eq 0 ] && echo "scripts/common.sh, the README's 'Building' and debian/control agree:" $readme
exit $status
