#!/usr/bin/env bash
# What the pedal's harness needs: puppeteer-core (npm ci, when
# package-lock.json changed or node_modules is missing), and the plug-in's
# data, the note names, the conditions' labels and the scales' degrees written by the build's
# modgui_data into DATA_DIR.
#
# usage: tests/modgui/prepare.sh BUILD_DIR DATA_DIR [PLUGIN_URI]   (Quorvel's by default)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$1 data=$2 uri=${3:-http://quorvel.org/lv2/quorvel}
tool=$build/tests/modgui_data
[ -x "$tool" ] || { echo "error: no $tool: build $build first" >&2; exit 1; }
# What the page and its driver need from Debian, named by package: without
# them the page fails later with no word of what is missing.
missing=()
command -v node >/dev/null || missing+=("nodejs (node)")
command -v npm >/dev/null || missing+=("npm")
[ -f /usr/share/javascript/mustache/mustache.min.js ] || missing+=("libjs-mustache (/usr/share/javascript/mustache/mustache.min.js)")
[ -f /usr/share/javascript/jquery/jquery.min.js ] || missing+=("libjs-jquery (/usr/share/javascript/jquery/jquery.min.js)")
if [ ${#missing[@]} -gt 0 ]; then
    echo "error: the pedal's tests need Debian's ${missing[*]}: sudo apt install ${missing[*]%% *}" >&2
    exit 1
fi

stamp=$here/node_modules/.quorvel-lock
if ! cmp -s "$here/package-lock.json" "$stamp" 2>/dev/null; then
    (cd "$here" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error >/dev/null)
    cp "$here/package-lock.json" "$stamp"
fi

mkdir -p "$data"
"$tool" effect "$build/lv2/quorvel.lv2" /usr/lib/lv2 "$uri" >"$data/effect.json"
"$tool" notes >"$data/notes.json"
"$tool" conditions >"$data/conditions.json"
"$tool" degrees >"$data/degrees.json"
