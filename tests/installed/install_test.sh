#!/bin/sh
# Installs the build into a temporary DESTDIR, converts the sample letter
# with the installed zoprant and table, checks that every table and the
# completion are there, that a new interactive bash loads the completion
# where bash-completion is installed, that --help names the installed tables
# and that --check finds the letter held, that the man pages render without
# a warning on a UTF-8 and on an ASCII device (man in the C locale), with
# the tool's exact texts (double blanks), and that every example of them
# works as copied (man_examples.sh).
# Usage: install_test.sh BUILD_DIR SOURCE_DIR CHARSET...
set -eu
build=$1 source=$2
shift 2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
prefix=$root/usr
for f in bin/zoprant bin/zoprant-mktable \
         share/man/man1/zoprant.1.gz share/man/man1/zoprant-mktable.1.gz share/man/man5/zoprant.bin.5.gz \
         share/doc/zoprant/README.md share/doc/zoprant/docs/development.md share/doc/zoprant/copyright share/doc/zoprant/changelog.gz \
         share/bash-completion/completions/zoprant share/bash-completion/completions/zoprant-mktable; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
for charset in "$@"; do
  name=$(echo "$charset" | tr 'A-Z' 'a-z')
  [ -s "$prefix/share/zoprant/$name.bin" ] || { echo "table missing after install: $name.bin"; exit 1; }
done

work=$root/work
mkdir "$work"
cp "$source/examples/brief.txt" "$work/brief.txt"
cp "$prefix/share/zoprant/cp850.bin" "$work/zoprant.bin"
(cd "$work" && "$prefix/bin/zoprant" brief.txt >console.txt)
iconv -f UTF-8 -t CP850 "$source/examples/brief.txt" >"$work/expected"
cmp "$work/zoprant.out" "$work/expected"

"$prefix/bin/zoprant-mktable" -o "$work/again.bin" CP850 2>/dev/null
cmp "$work/again.bin" "$prefix/share/zoprant/cp850.bin"
"$prefix/bin/zoprant" --help | grep -qF "Tables: $prefix/share/zoprant/*.bin" ||
  { echo "the installed zoprant --help names another table folder:"; "$prefix/bin/zoprant" --help; exit 1; }
"$prefix/bin/zoprant-mktable" --check "$work/brief.txt" CP850 >"$work/check.txt" ||
  { echo "--check does not find the letter held by CP850:"; cat "$work/check.txt"; exit 1; }

# A new interactive bash, of a user whose ~/.bashrc is Debian's default,
# completes both programs at the first Tab: bash-completion loads each
# completion from where the install put it (here through XDG_DATA_DIRS,
# which names the staged prefix; installed, /usr/share is looked at anyway).
if [ -f /usr/share/bash-completion/bash_completion ] && [ -f /etc/skel/.bashrc ]; then
  mkdir "$root/home"
  cp /etc/skel/.bashrc "$root/home/.bashrc"
  loaded=$(env -i HOME="$root/home" PATH="$prefix/bin:/usr/bin:/bin" XDG_DATA_DIRS="$prefix/share:/usr/share" TERM=dumb \
           bash -i -c 'loader=$(complete -p -D); loader=${loader#*-F }; "${loader%% *}" zoprant-mktable
                       "${loader%% *}" zoprant; complete -p zoprant-mktable zoprant' </dev/null 2>/dev/null || true)
  [ "$loaded" = "complete -F _zoprant_mktable zoprant-mktable
complete -o filenames -F _zoprant zoprant" ] || { echo "a new bash does not load the completion: $loaded"; exit 1; }
else
  echo "note: bash-completion is not installed, so its loading of the completion was not tried (apt-get install bash-completion)"
fi

if ! command -v groff >/dev/null; then
  echo "installed and converted; groff is missing, so the man pages were not rendered"
  exit 0
fi
for page in "$prefix"/share/man/man1/*.gz "$prefix"/share/man/man5/*.gz; do
  for device in utf8 ascii; do
    warnings=$(gzip -dc "$page" | groff -man -t -T$device -ww -z 2>&1)
    [ -z "$warnings" ] || { echo "$page, -T$device: $warnings"; exit 1; }
  done
  # As a user in a container reads it: man in the C locale.
  if command -v man >/dev/null; then
    warnings=$(LANG=C LC_ALL=C MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$page, man in the C locale: $warnings"; exit 1; }
  fi
done
[ "$(gzip -dc "$prefix/share/man/man1/zoprant.1.gz" | grep -c '^\.SH FILES')" = 1 ] || { echo "zoprant(1): not one FILES section"; exit 1; }
# A user who searches the page for a text the tool writes finds it as written.
text=$(gzip -dc "$prefix/share/man/man1/zoprant.1.gz" | groff -man -t -Tutf8 -P-cbou 2>/dev/null)
for exact in "Warnung: Kein ASCII UTF8-Zeichen bei 195  164" \
             "in Zeile Keine Zeilennummer in Modul ZOPRANT  an Adresse 1F35:01F2" \
             "Zugriff nicht gestattet in Zeile Keine Zeilennummer in Modul ZOPRANT  an Adresse 1F35:0049"; do
  echo "$text" | grep -qF "$exact" || { echo "zoprant(1) does not show: $exact"; exit 1; }
done
mktable=$(gzip -dc "$prefix/share/man/man1/zoprant-mktable.1.gz" | groff -man -t -Tutf8 -P-cbou 2>/dev/null)
echo "$mktable" | grep -qF "Ő" || { echo "zoprant-mktable(1) does not show Ő"; exit 1; }
if command -v man >/dev/null; then
  sh "$(dirname "$0")/man_examples.sh" "$prefix" "$source"
else
  echo "note: man is not installed, so the examples of the man pages were not run"
fi
echo "installed, converted and rendered"
