#!/usr/bin/env bash
# Lints every plug-in in the built bundles with lv2lint, the linter that
# distributors run before they ship a plug-in, at their strictness: every
# check it can run offline (the description, the library instantiated and
# run with connect_port and run watched for allocations, locks and system
# calls, the ELF files' symbols and links, each X11 UI opened in a window of
# its own on an X server of the test's own), in the mode for binaries handed
# out as they are (-M nopack). It fails on any FAIL or WARN (NOTEs are
# printed and pass), on anything lv2lint says on stderr besides its banner
# (it reports a UI library that does not open there alone, and exits 0), and
# when a check that must run did not: the run, connect_port, system call and
# ELF checks for each plug-in, the X11 and ELF checks for each X11 UI.
#
# lv2lint is not a Debian package: it is built from its source tarball into
# WORK_DIR at the first run (and again when the tarball changes), with meson.
# The plug-ins and the X11 UIs are read from the bundles' own files, so a
# plug-in added to a bundle is linted with no change here. LV2_PATH holds
# copies of the bundles, lv2-dev's bundles of the LV2 standard and one generated
# bundle (see "entailed" below), and nothing else that is installed.
#
# usage: lv2lint.sh TARBALL WORK_DIR LV2_DIR [CHECK:TEXT...]
#   TARBALL  lv2lint's source (a git archive of it); empty: skipped (exit 77)
#   LV2_DIR  the folder holding the bundles (each *.lv2 in it is linted)
#   CHECK:TEXT  a planted fault: the check must FAIL for every plug-in with
#            TEXT in its message (for a bundle with faults planted on
#            purpose); anything else still fails the test.
# QUORVEL_LV2_DEV sets the package of the LV2 standard's bundles (default
# lv2-dev of the machine's architecture).
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: lv2lint.sh TARBALL WORK_DIR LV2_DIR [CHECK:TEXT...]" >&2; exit 2; }
tarball=$1 work=$2 lv2dir=$3
shift 3
planted=("$@")

if [ -z "$tarball" ]; then
    echo "skipped: lv2lint's source not given; configure with -DQUORVEL_LV2LINT_SOURCE=PATH," \
         "PATH being lv2lint's source tarball (scripts/test passes ../shared/lv2lint/lv2lint.tar.gz" \
         "when it is there)"
    exit 77
fi
[ -f "$tarball" ] || { echo "error: no lv2lint source tarball at $tarball"; exit 2; }
[ -d "$lv2dir" ] || { echo "error: no folder $lv2dir"; exit 2; }
mkdir -p "$work"
work=$(cd "$work" && pwd) lv2dir=$(cd "$lv2dir" && pwd)

# ---- lv2lint, built once for each tarball ---------------------------------
# The build flags: -include limits.h because lv2lint_x11.c uses PATH_MAX
# without including <limits.h>, which glibc 2.36's headers no longer bring in
# through X11's (a compiler flag, so the source stays as it came); no online
# checks (they need a network); the ELF and X11 checks on. Built with the
# system's cc whatever compiler the project's build uses: lv2lint is a tool.
recipe="online-tests=disabled elf-tests=enabled x11-tests=enabled c_args=-include limits.h"
key=$(sha256sum "$tarball" | cut -c1-16)
lint_dir=$work/build-$key
log=$work/build.log
exec 9>"$work/.lock"
flock -w 600 9 || { echo "error: another run holds $work/.lock"; exit 1; }
if [ "$(cat "$lint_dir/.built" 2>/dev/null)" != "$recipe" ]; then
    echo "building lv2lint from $tarball into $lint_dir (log: $log)"
    rm -rf "$work"/build-* "$work/src"
    mkdir -p "$work/src"
    if ! { tar -xzf "$tarball" -C "$work/src" &&
           CC=cc meson setup "$lint_dir" "$work/src" --wrap-mode=nodownload \
               -Donline-tests=disabled -Delf-tests=enabled -Dx11-tests=enabled \
               -Dc_args='-include limits.h' &&
           ninja -C "$lint_dir"; } >"$log" 2>&1 ||
       [ ! -x "$lint_dir/lv2lint.bin" ] || [ ! -f "$lint_dir/lv2lint.so" ]; then
        grep -E -m 20 'error|ERROR|Dependency .* not found' "$log" || tail -n 20 "$log"
        echo "FAIL: lv2lint did not build; its whole output is in $log"
        exit 1
    fi
    echo "$recipe" >"$lint_dir/.built"
fi
flock -u 9

# ---- a private LV2_PATH -----------------------------------------------------
run=$(mktemp -d "$work/run.XXXXXX")
xvfb_pid=
cleanup() {
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$run"
}
trap cleanup EXIT
lv2=$run/lv2
mkdir -p "$lv2"
bundles=()
for b in "$lv2dir"/*.lv2; do
    [ -d "$b" ] || continue
    cp -R "$b" "$lv2/"
    bundles+=("$lv2/$(basename "$b")")
done
[ ${#bundles[@]} -gt 0 ] || { echo "FAIL: no bundle in $lv2dir"; exit 1; }
package=${QUORVEL_LV2_DEV:-lv2-dev:$(dpkg --print-architecture)}
mapfile -t standard < <(dpkg -L "$package" 2>/dev/null | grep -E '^/.*/[^/]+\.lv2$' || true)
[ ${#standard[@]} -gt 0 ] || { echo "error: dpkg names no bundle of $package (is it installed?)"; exit 2; }
for s in "${standard[@]}"; do ln -s "$s" "$lv2/"; done
# Entailed: lv2lint takes a port class only when it is stated outright as a
# subclass of lv2:Port, and lilv infers nothing. The CV ports are also
# mod:CVPort, which MOD's schema makes a subclass of lv2:CVPort, which lv2core
# makes a subclass of lv2:Port: this states the conclusion. Any other port
# class still has to be lv2core's.
mkdir -p "$lv2/entailed.lv2"
cat >"$lv2/entailed.lv2/manifest.ttl" <<'TTL'
@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<http://moddevices.com/ns/mod#CVPort> rdfs:subClassOf lv2:Port .
TTL
export LV2_PATH=$lv2

# The plug-ins and X11 UIs, from the bundles' Turtle files as N-Triples.
rdf_type='<http://www.w3.org/1999/02/22-rdf-syntax-ns#type>'
for b in "${bundles[@]}"; do
    for f in "$b"/*.ttl; do
        sordi -o ntriples "$f" "file://$f" >>"$run/triples.nt" 2>"$run/sordi.err" || { cat "$run/sordi.err"; echo "FAIL: sordi cannot read $f"; exit 1; }
    done
done
subjects_of_type() {
    awk -v p="$rdf_type" -v o="<$1>" '$2 == p && $3 == o { u = $1; gsub(/^<|>$/, "", u); print u }' \
        "$run/triples.nt" | sort -u
}
mapfile -t plugins < <(subjects_of_type http://lv2plug.in/ns/lv2core#Plugin)
mapfile -t x11_uis < <(subjects_of_type http://lv2plug.in/ns/extensions/ui#X11UI)
[ ${#plugins[@]} -gt 0 ] || { echo "FAIL: no plug-in is described in ${bundles[*]}"; exit 1; }

# ---- an X server of the test's own: without a display lv2lint leaves out its
# X11 checks without a word. -displayfd takes a free display.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$run/display" >"$run/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$run/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
[ -s "$run/display" ] || { cat "$run/xvfb.log"; echo "FAIL: Xvfb did not start"; exit 1; }
DISPLAY=:$(head -n 1 "$run/display")
export DISPLAY

# ---- lint ---------------------------------------------------------------------
# lv2lint.so, preloaded, wraps the allocator and the lock and sleep calls that
# run and connect_port must not make; -S all prints the passes and notes too,
# so that the checks that ran can be counted; -E warn makes a warning fail.
flags=(-M nopack -S all -E warn)
echo "lv2lint ${flags[*]} ${plugins[*]}"
echo "LV2_PATH: ${bundles[*]##*/}, ${#standard[@]} bundles of $package, entailed.lv2"
status=0
(cd "$run" && timeout -k 5 240 env LD_PRELOAD="$lint_dir/lv2lint.so" \
    "$lint_dir/lv2lint.bin" "${flags[@]}" "${plugins[@]}") >"$run/out" 2>"$run/err" || status=$?
cat "$run/out"

# Each result as plug-in, context (the plug-in, a port or a UI), kind, check
# and its message. The report is: "<plugin>" at the line's start,
# "  {index : symbol}" for a port, "  <ui>" for a UI, then for each check
# "    [KIND]  Check" with its message below, which may end in a list
# ("* malloc"), and a "seeAlso:" line.
awk -v OFS='\t' '
    function flush() { if (kind != "") print plugin, context, kind, check, message; kind = "" }
    /^<[^>]+>$/                { flush(); plugin = $0; context = $0; next }
    /^  \{[^}]*\}$/            { flush(); context = plugin " " substr($0, 3); next }
    /^  <[^>]+>$/              { flush(); context = substr($0, 3); next }
    /^    \[[A-Z]+\]  /        { flush(); kind = substr($0, 6, 4); check = substr($0, 13); message = ""; next }
    /^ +seeAlso: /             { next }
    /^ +\* /                   { item = $0; sub(/^ +\* /, "", item); message = message " " item; next }
    /^ +[^ ]/                  { if (kind != "" && message == "") { message = $0; sub(/^ +/, "", message); sub(/ +$/, "", message) } }
    END { flush() }' "$run/out" >"$run/results.tsv"

problems=()
# The planted faults: each must be found, for every plug-in.
found=()
for p in "${plugins[@]}"; do
    for f in "${planted[@]}"; do
        if awk -F'\t' -v x="<$p>" -v c="${f%%:*}" -v t="${f#*:}" '
               $2 == x && $3 == "FAIL" && $4 == c && index($5, t) { f = 1 } END { exit !f }' "$run/results.tsv"
        then
            found+=("FAIL ${f%%:*}, <$p>")
        else
            problems+=("the planted fault \"$f\" was not found for <$p>")
        fi
    done
done
is_planted() { # "KIND CHECK, CONTEXT"
    local x
    for x in "${found[@]}"; do [ "$x" = "$1" ] && return 0; done
    return 1
}
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    problems+=("lv2lint did not finish in 240 s")
elif [ "$status" -gt 128 ]; then
    problems+=("lv2lint died of signal $((status - 128))")
fi
while IFS=$'\t' read -r _ context kind check message; do
    case $kind in
        # SKIP: a failing check let pass by a pattern (-t, -s, -l), which
        # this run gives none of.
        FAIL|WARN|SKIP) is_planted "$kind $check, $context" || problems+=("$kind $check, $context: $message") ;;
    esac
done <"$run/results.tsv"
# stderr holds lv2lint's banner, and what goes wrong outside its report:
# lilv's errors about the bundle, a UI library that does not open.
while IFS= read -r line; do
    case $line in
        */lv2lint.bin\ [0-9]*|"Copyright (c) "*|"Released under "*) ;;
        *) problems+=("on stderr: ${line//"$run/"/}") ;;
    esac
done <"$run/err"
ran() { # CHECK CONTEXT: the check has a result for that plug-in or UI
    awk -F'\t' -v c="$1" -v x="$2" '$4 == c && $2 == x { found = 1 } END { exit !found }' "$run/results.tsv"
}
for p in "${plugins[@]}"; do
    for c in "Plugin Instantiation" "Plugin Connect Port" "Plugin Run" "Plugin Activate" \
             "Plugin Deactivate" "Plugin Syscall" "Plugin Symbols" "Plugin Linking"; do
        ran "$c" "<$p>" || problems+=("the check \"$c\" did not run for <$p>")
    done
done
for u in "${x11_uis[@]}"; do
    for c in "UI Instantiation" "UI Widget" "UI Symbols"; do
        ran "$c" "<$u>" || problems+=("the check \"$c\" did not run for the X11 UI <$u>")
    done
done
if [ "$status" -ne 0 ] && [ ${#problems[@]} -eq 0 ] && [ ${#found[@]} -eq 0 ]; then
    problems+=("lv2lint exited with $status and named no failure")
fi

echo "---- summary"
for p in "${plugins[@]}"; do
    awk -F'\t' -v p="<$p>" '
        $1 == p { n[$3]++ }
        END { printf "%s: pass=%d warn=%d note=%d fail=%d\n", p, n["PASS"], n["WARN"], n["NOTE"], n["FAIL"] + n["SKIP"] }
    ' "$run/results.tsv"
done
awk -F'\t' '$3 == "NOTE" { print "note: " $4 ", " $2 ": " $5 }' "$run/results.tsv"
echo "X11 UIs, each to be opened: ${x11_uis[*]:-none}"
[ ${#found[@]} -eq 0 ] || printf 'planted and found: %s\n' "${found[@]}"
if [ ${#problems[@]} -gt 0 ]; then
    printf 'FAIL: %s\n' "${problems[@]}"
    exit 1
fi
if [ ${#planted[@]} -gt 0 ]; then
    echo "lv2lint: each planted fault found, no other FAIL or WARN, every required check ran"
else
    echo "lv2lint: no FAIL, no WARN, every required check ran, for ${#plugins[@]} plug-in(s)"
fi
