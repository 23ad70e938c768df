#!/usr/bin/env bash
# The MOD pedal's tests: the pedal rendered by the project's harness page in
# headless Chromium, driven by puppeteer-core (installed here by npm ci, at
# the version package-lock.json pins).
#
# usage: tests/modgui/run.sh BUILD_DIR [OUT_DIR]
#   BUILD_DIR: a native build (its bundle and tests/modgui_data);
#   OUT_DIR: where the rendered pedal's picture goes (BUILD_DIR/modgui).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ $# -ge 1 ] || { echo "usage: tests/modgui/run.sh BUILD_DIR [OUT_DIR]" >&2; exit 2; }
build=$(cd "$1" && pwd)
out=${2:-$build/modgui}

# Both pedals, each with its plug-in's data.
"$here/prepare.sh" "$build" "$out/data"
node "$here/pedal.js" check "$out/data" "$out"
"$here/prepare.sh" "$build" "$out/data-midi" http://quorvel.org/lv2/quorvel-midi
node "$here/pedal.js" check "$out/data-midi" "$out"
