#!/bin/sh
# Checks that the Debian changelog's latest version (less any Debian
# revision) equals the project's version, and that the project's minor and
# micro numbers are the bundle's lv2:minorVersion and lv2:microVersion.
# usage: check_versions.sh SOURCE_DIR PROJECT_VERSION
set -eu
src=$1 project=$2

changelog=$(sed -n '1s/^quorvel (\([^)]*\)).*/\1/p' "$src/debian/changelog")
[ -n "$changelog" ] || { echo "debian/changelog: no 'quorvel (VERSION)' on its first line"; exit 1; }
upstream=${changelog%-*}

ttl_number() {
    sed -n "s/^[[:space:]]*lv2:$1[[:space:]]\{1,\}\([0-9]\{1,\}\)[[:space:]]*[;.].*/\1/p" "$src/bundle/quorvel.ttl"
}
minor=$(ttl_number minorVersion) micro=$(ttl_number microVersion)
[ "$(echo "$minor" | wc -w)" -eq 1 ] && [ "$(echo "$micro" | wc -w)" -eq 1 ] ||
    { echo "bundle/quorvel.ttl: expected one lv2:minorVersion and one lv2:microVersion, found '$minor' and '$micro'"; exit 1; }

status=0
[ "$upstream" = "$project" ] ||
    { echo "debian/changelog has $changelog, the project (CMakeLists.txt) $project"; status=1; }
case $project in
    *.$minor.$micro) ;;
    *) echo "the project is $project, the bundle minor $minor, micro $micro"; status=1 ;;
esac
[ $status -eq 0 ] && echo "project $project, debian/changelog $changelog, bundle minor $minor micro $micro"
exit $status
