#!/bin/sh
# The package workflow as the README gives it, on a fresh copy of the
# sources (no build tree): a release build that never looks for GoogleTest
# and says nothing of the tables it makes, a Debian package with every
# shipped table, the man pages, the completion and the docs, whose programs
# run from where the package puts them; lintian --pedantic with no error or
# warning; and the hardening of both packaged programs: every check of
# hardening-check passing with no option that skips one, the stack clash
# probes and the control-flow mark checked on their own too.
# Where lintian or hardening-check (package devscripts) is missing, all the
# rest is checked and the test ends with status 77, which CTest shows as
# skipped.
# Usage: package_test.sh SOURCE_DIR WORK_DIR CHARSET...
set -eu
source=$1 work=$2
shift 2
skipped=""

rm -rf "$work"
mkdir -p "$work/src" "$work/root" "$work/tmp"
# What the tools leave in a temporary folder (lintian's caches) stays in
# the build tree.
export TMPDIR="$work/tmp"
(cd "$source" && tar --exclude=./build --exclude=./.git -cf - .) | (cd "$work/src" && tar -xf -)
cd "$work/src"
cmake --workflow --preset package >"$work/workflow.log" 2>&1 || { cat "$work/workflow.log"; exit 1; }
build=$work/src/build/release
if grep -q -E '^(GTest_DIR|GTEST_)' "$build/CMakeCache.txt"; then
  echo "the release build looked for GoogleTest"; exit 1
fi
if grep -q '^zoprant-mktable:' "$work/workflow.log"; then
  echo "the build showed the maker's notes:"; grep '^zoprant-mktable:' "$work/workflow.log"; exit 1
fi
deb=$build/zoprant_1.0_amd64.deb
[ -f "$deb" ] || deb=$(ls "$build"/zoprant_1.0_*.deb)

listing=$(dpkg-deb -c "$deb")
for charset in "$@"; do
  name=$(echo "$charset" | tr 'A-Z' 'a-z')
  echo "$listing" | grep -q "/usr/share/zoprant/$name.bin\$" || { echo "not in the package: $name.bin"; exit 1; }
done
for f in usr/bin/zoprant usr/bin/zoprant-mktable usr/share/doc/zoprant/copyright usr/share/doc/zoprant/changelog.gz \
         usr/share/man/man1/zoprant.1.gz usr/share/man/man1/zoprant-mktable.1.gz usr/share/man/man5/zoprant.bin.5.gz \
         usr/share/bash-completion/completions/zoprant usr/share/bash-completion/completions/zoprant-mktable; do
  echo "$listing" | grep -q "/$f\$" || { echo "not in the package: $f"; exit 1; }
done

# The completion is loaded by bash-completion, which the package recommends.
[ "$(dpkg-deb -f "$deb" Recommends)" = bash-completion ] ||
  { echo "the package does not recommend bash-completion:"; dpkg-deb -f "$deb"; exit 1; }

# The programs as the package puts them: --help finds the packaged tables.
dpkg-deb -x "$deb" "$work/root"
bin=$work/root/usr/bin
"$bin/zoprant" --help | grep -qF "Tables: $work/root/usr/share/zoprant/*.bin" ||
  { echo "the packaged zoprant --help names no packaged table folder:"; "$bin/zoprant" --help; exit 1; }
"$bin/zoprant-mktable" --quiet -o "$work/cp850.bin" CP850
cmp "$work/cp850.bin" "$work/root/usr/share/zoprant/cp850.bin"

if command -v lintian >/dev/null; then
  report=$(lintian --pedantic --display-level '>=pedantic' "$deb" 2>&1 | grep -E '^(E|W|P):' || true)
  [ -z "$report" ] || { echo "lintian: $report"; exit 1; }
else
  skipped="$skipped lintian"
fi

for program in "$bin/zoprant" "$bin/zoprant-mktable"; do
  # -fstack-clash-protection: a frame of more than a page is touched a page
  # at a time (hardening-check recognises only the probes of a variable-size
  # frame, which these programs do not have, and says "unknown").
  probes=$(objdump -d --no-show-raw-insn "$program" | grep -A1 -E 'sub +\$0x1000,%rsp$' | grep -c -E 'orq +\$0x0,\(%rsp\)' || true)
  [ "$probes" -gt 0 ] || { echo "$program: no stack clash probes"; exit 1; }
  readelf -n "$program" | grep -q 'x86 feature: IBT, SHSTK' || { echo "$program: no IBT and SHSTK mark"; exit 1; }
done
if grep -q '^ZOPRANT_LINKER_MARKS_CET:INTERNAL=1' "$build/CMakeCache.txt" &&
   ! grep -q '^ZOPRANT_START_FILES_MARKED:INTERNAL=1' "$build/CMakeCache.txt"; then
  # The mark set by hand is true only where the C library's start files are
  # the only objects without it, and their _init and _fini are unreached.
  for target in app/zoprant tools/zoprant-mktable; do
    link=$(ninja -C "$build" -t commands "$target" | tail -n 1 |
           sed -e 's/^: && //' -e 's/ && :$//' -e 's/ -Wl,-z,ibt -Wl,-z,shstk//')
    unmarked=$(cd "$build" && eval "$link -o $work/relinked -Wl,-z,cet-report=warning" 2>&1 |
               grep 'missing IBT and SHSTK' | grep -v -E '/(Scrt1|crti|crtn)\.o: ' || true)
    [ -z "$unmarked" ] || { echo "$target: objects without the IBT and SHSTK mark: $unmarked"; exit 1; }
    ! readelf -d "$build/$target" | grep -q -E '\((INIT|FINI)\)' || { echo "$target: _init or _fini is reached"; exit 1; }
  done
fi
if command -v hardening-check >/dev/null; then
  hardening-check "$bin/zoprant" "$bin/zoprant-mktable" >"$work/hardening.txt" ||
    { cat "$work/hardening.txt"; exit 1; }
  ! grep -E ': no\b' "$work/hardening.txt" || exit 1
else
  skipped="$skipped hardening-check"
fi

if [ -n "$skipped" ]; then
  echo "Skipped: the package is made and sound, but not checked by:$skipped (apt-get install lintian devscripts)"
  exit 77
fi
echo "the package is made, lintian is clean, both programs are hardened"
