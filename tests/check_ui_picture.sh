#!/usr/bin/env bash
# A committed picture of the desktop UI is the UI as it is: taken again as
# scripts/ui-screenshot takes it (jalv_ui.sh: the UI in a real host under
# Xvfb, with a clock into forward_gate, the fonts of tests/fonts.conf), for
# long enough that the lit step passes every active step, the picture must
# match one of the new screenshots: at most PIXELS pixels whose colour
# differs by more than LEVEL in a channel (font antialiasing).  Run under
# xvfb-run.
#
# usage: check_ui_picture.sh PICTURE.png LEVEL PIXELS LV2_DIR UI_GRAB PLUGIN_URI WM_CLASS JALV
#                            [CONTROL=VALUE...]
set -euo pipefail
[ $# -ge 8 ] || { echo "usage: check_ui_picture.sh PICTURE.png LEVEL PIXELS LV2_DIR UI_GRAB PLUGIN_URI WM_CLASS JALV [CONTROL=VALUE...]" >&2; exit 2; }
picture=$1 level=$2 allowed=$3 lv2_dir=$4 grab=$5 plugin=$6 class=$7 jalv=$8
shift 8
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ -f "$picture" ] || { echo "FAIL: no $picture"; exit 1; }

shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
# A click every 400 ms: sixteen steps pass in 6.4 s.
[ -f /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf ] ||
    { echo "FAIL: no DejaVu Sans, the font the pictures are made with (apt-get install fonts-dejavu-core)"; exit 1; }
FONTCONFIG_FILE=$here/fonts.conf QUORVEL_UI_PLUGIN=$plugin QUORVEL_UI_SHOTS=$shots QUORVEL_UI_CYCLE=8 QUORVEL_UI_CONTROLS="$*" \
    "$here/jalv_ui.sh" "$lv2_dir" "$grab" "$class" "$jalv" >"$shots/jalv_ui.log" 2>&1 ||
    { cat "$shots/jalv_ui.log"; echo "FAIL: no screenshots of the UI to compare $picture with"; exit 1; }

best='' best_pixels=-1 taken=0 figures=()
for shot in "$shots"/*-cycle-*.png; do
    taken=$((taken + 1))
    figure=$("$grab" differ "$picture" "$shot" "$level") ||
        { echo "FAIL: $picture is not the UI as it is now: $figure"; exit 1; }
    pixels=${figure%% of *}
    figures+=("$pixels")
    if [ "$best_pixels" -lt 0 ] || [ "$pixels" -lt "$best_pixels" ]; then
        best=$figure best_pixels=$pixels
    fi
done
[ $taken -gt 0 ] || { echo "FAIL: no screenshots taken"; exit 1; }
if [ "$best_pixels" -gt "$allowed" ]; then
    echo "FAIL: $picture is not the UI as it is now: the closest of $taken new screenshots differs from it in ${best/,/ pixels by more than $level (at most $allowed may),} (the others: ${figures[*]}): run scripts/ui-screenshot"
    exit 1
fi
echo "$picture: the closest of $taken new screenshots differs from it in ${best/,/ pixels by more than $level (at most $allowed may),}"
