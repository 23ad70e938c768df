#!/bin/sh
# Checks the built library itself: it exports lv2_descriptor and nothing
# else, and needs no shared library beyond libc and libm (and those named
# after the library: patterns that a particular build may need besides).
# EXPORT names another single export, as for the UI's lv2ui_descriptor.
# A 32-bit ARM library must also run on Debian's armhf baseline: ARMv7 with
# VFPv3-D16, floats passed in VFP registers, no NEON.
set -eu
lib=$1
shift
readelf=${READELF:-readelf}

exported=$("$readelf" --dyn-syms --wide "$lib" | awk '$7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") && $6 != "HIDDEN" { print $8 }' | sort -u)
export_name=${EXPORT:-lv2_descriptor}
if [ "$exported" != "$export_name" ]; then
    echo "exported symbols, expected only $export_name:"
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

if "$readelf" --file-header "$lib" | grep -q 'Machine: *ARM$'; then
    attributes=$("$readelf" --arch-specific "$lib")
    for want in 'Tag_CPU_arch: v7$' 'Tag_FP_arch: VFPv3-D16$' 'Tag_ABI_VFP_args: VFP registers$'; do
        echo "$attributes" | grep -q "$want" || { echo "32-bit ARM: no ${want%$}"; status=1; }
    done
    if echo "$attributes" | grep -q 'Tag_Advanced_SIMD_arch'; then
        echo "32-bit ARM: needs NEON ($(echo "$attributes" | grep Tag_Advanced_SIMD_arch))"
        status=1
    fi
fi
[ $status -eq 0 ] && echo "exports $export_name only; needs: $(echo $needed)"
exit $status
