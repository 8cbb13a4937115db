#!/bin/sh
# The release preset configured and built as a user without GoogleTest does
# it (any search for GoogleTest fails the configure), then the Debian package
# made from it: every shipped table in it, lintian --pedantic with no error
# or warning, and the hardening in both programs (where lintian and
# hardening-check, package devscripts, are installed).
# Usage: package_test.sh SOURCE_DIR BUILD_DIR CHARSET...
set -eu
source=$1 build=$2
shift 2

poison=$build.no-gtest
mkdir -p "$poison/GTest"
echo 'message(FATAL_ERROR "the release build looked for GoogleTest")' >"$poison/FindGTest.cmake"
cp "$poison/FindGTest.cmake" "$poison/GTest/GTestConfig.cmake"

cd "$source"
cmake --preset release -B "$build" -DCMAKE_MODULE_PATH="$poison" -DGTest_DIR="$poison/GTest" >/dev/null
cmake --build "$build" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
deb=$build/zoprant_1.0_amd64.deb
[ -f "$deb" ] || deb=$(ls "$build"/zoprant_1.0_*.deb)

listing=$(dpkg-deb -c "$deb")
for charset in "$@"; do
  name=$(echo "$charset" | tr 'A-Z' 'a-z')
  echo "$listing" | grep -q "/usr/share/zoprant/$name.bin\$" || { echo "not in the package: $name.bin"; exit 1; }
done
for f in usr/bin/zoprant usr/bin/zoprant-mktable usr/share/doc/zoprant/copyright usr/share/doc/zoprant/changelog.gz; do
  echo "$listing" | grep -q "/$f\$" || { echo "not in the package: $f"; exit 1; }
done

checked="the package holds every table"
if command -v lintian >/dev/null; then
  report=$(lintian --pedantic --display-level '>=pedantic' "$deb" 2>&1 | grep -E '^(E|W|P):' || true)
  [ -z "$report" ] || { echo "lintian: $report"; exit 1; }
  checked="$checked; lintian is clean"
else
  checked="$checked; lintian is not installed, so not run"
fi
if command -v hardening-check >/dev/null; then
  # Control-flow protection is no dpkg-buildflags default: not asked for.
  hardening-check --nocfprotection "$build/app/zoprant" "$build/tools/zoprant-mktable" >/dev/null ||
    { hardening-check --nocfprotection "$build/app/zoprant" "$build/tools/zoprant-mktable"; exit 1; }
  checked="$checked; both programs are hardened"
else
  checked="$checked; hardening-check (devscripts) is not installed, so not run"
fi
echo "$checked"
