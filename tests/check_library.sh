#!/bin/sh
# Checks the built library itself: it exports lv2_descriptor and nothing
# else, and needs no shared library beyond libc and libm (and those named
# after the library: patterns that a particular build may need besides).
set -eu
lib=$1
shift
readelf=${READELF:-readelf}

exported=$("$readelf" --dyn-syms --wide "$lib" | awk '$7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") && $6 != "HIDDEN" { print $8 }' | sort -u)
if [ "$exported" != "lv2_descriptor" ]; then
    echo "exported symbols, expected only lv2_descriptor:"
    echo "$exported"
    exit 1
fi

needed=$("$readelf" --dynamic --wide "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
status=0
for so in $needed; do
    case $so in
        libc.so.*|libm.so.*) continue ;;
    esac
    allowed=0
    for pattern in "$@"; do
        # shellcheck disable=SC2254 # the pattern is meant to match
        case $so in $pattern) allowed=1 ;; esac
    done
    [ $allowed -eq 1 ] || { echo "needs $so, beyond libc and libm"; status=1; }
done
[ $status -eq 0 ] && echo "exports lv2_descriptor only; needs: $(echo $needed)"
exit $status
