#!/bin/sh
# Installs the build into a temporary DESTDIR, converts the sample letter
# with the installed zoprant and table, and checks that the man pages render.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1 source=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
prefix=$root/usr
for f in bin/zoprant bin/zoprant-mktable share/zoprant/cp437.bin share/zoprant/cp850.bin \
         share/man/man1/zoprant.1.gz share/man/man1/zoprant-mktable.1.gz share/man/man5/zoprant.bin.5.gz \
         share/doc/zoprant/README.md share/doc/zoprant/LICENSE; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done

work=$root/work
mkdir "$work"
cp "$source/examples/brief.txt" "$work/brief.txt"
cp "$prefix/share/zoprant/cp850.bin" "$work/zoprant.bin"
(cd "$work" && "$prefix/bin/zoprant" brief.txt >console.txt)
iconv -f UTF-8 -t CP850 "$source/examples/brief.txt" >"$work/expected"
cmp "$work/zoprant.out" "$work/expected"

"$prefix/bin/zoprant-mktable" -o "$work/again.bin" CP850
cmp "$work/again.bin" "$prefix/share/zoprant/cp850.bin"

if ! command -v groff >/dev/null; then
  echo "installed and converted; groff is missing, so the man pages were not rendered"
  exit 0
fi
for page in "$prefix"/share/man/man1/*.gz "$prefix"/share/man/man5/*.gz; do
  warnings=$(gzip -dc "$page" | groff -man -t -ww -z 2>&1)
  [ -z "$warnings" ] || { echo "$page: $warnings"; exit 1; }
done
echo "installed, converted and rendered"
