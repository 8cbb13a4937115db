#!/bin/sh
# examples/zoprant-tree on a tree of 200 small files, with xargs -P and with
# GNU parallel: every converted file, console and status is the one a single
# run of zoprant by hand gives, and the script's status sums them up (0 all
# converted, 3 characters lost, 1 a run failed, 2 a command line it cannot
# take). The tree holds names with blanks, capitals, a line feed, 255 bytes
# and the tool's own file names, a link to a file (converted as the file),
# a link to a folder and a FIFO (left out); the target may lie inside it.
# Where GNU parallel is not installed, the xargs form is checked and the test
# reports itself skipped.
# Usage: many_files_test.sh SOURCE_DIR ZOPRANT_DIR TABLE
set -eu
source=$1 bin=$(cd "$2" && pwd) table=$3
tree=$source/examples/zoprant-tree
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
PATH=$bin:$PATH
export PATH
nl='
'

# 200 files in nested folders: plain text, umlauts that CP850 holds, a euro
# sign that it loses, empty files (no input), a name with a blank, one in
# capitals, and names that zoprant cannot be given as they are.
from=$work/from
mkdir -p "$from/a/b/c" "$from/d e" "$from/f"
i=0
while [ $i -lt 186 ]; do
  case $((i % 5)) in
    0) dir=$from ;; 1) dir=$from/a ;; 2) dir=$from/a/b/c ;; 3) dir="$from/d e" ;; 4) dir=$from/f ;;
  esac
  case $((i % 7)) in
    0) printf 'plain line %d\r\n' $i ;;
    1 | 2 | 3) printf 'Gr\303\274\303\237e %d aus M\303\274nchen, \303\204rger \303\266l\n' $i ;;
    4) printf 'Preis %d \342\202\254\n' $i ;;
    5) head -c $((i * 37)) "$source/examples/brief.txt" ;;
    6) [ $((i % 3)) -eq 0 ] || printf '\303\251t\303\251 %d' $i ;;
  esac >"$dir/text $i.txt"
  i=$((i + 1))
done
printf 'GROSS \303\226L\n' >"$from/BRIEF.TXT"
printf 'mein \303\274\n' >"$from/d e/mein brief.txt"
for odd in zoprant.out ZOPRANT.BIN zoprant.tmp --help --version "trailing " '"quoted"' " leading"; do
  printf 'odd name \303\244\n' >"$from/f/$odd"
done
printf 'zwei\nZeilen \303\274\n' >"$from/f/line${nl}feed.txt"
: >"$from/f/empty${nl}and a line feed.txt"
long=$(printf '%0251d' 0).txt
printf 'lang \303\244\n' >"$from/a/b/c/$long"
ln -s "text 1.txt" "$from/a/link to text 1.txt"
ln -s b "$from/a/link to b"
mkfifo "$from/f/fifo"
[ "$(find "$from" -xtype f -exec sh -c 'for f; do printf x; done' sh {} + | wc -c)" -eq 200 ] ||
  { echo "the tree has not 200 files"; exit 1; }

# The runs by hand, one per file: the file (a link's target), under its own
# name or the stand-in name for one that the command tail cannot carry, in
# a directory of its own with the table. What they give is the tree every
# form must give: ref/PATH converted, ref.zoprant/PATH/console and status.
ref=$work/ref
cat >"$work/by-hand.sh" <<'EOF'
work=$1 from=$2 ref=$3 table=$4
shift 4
n=0
for rel; do
  rel=${rel#./}
  n=$((n + 1))
  name=${rel##*/}
  case $name in
    zoprant.out | ZOPRANT.BIN | zoprant.tmp | --help | --version | "trailing " | '"quoted"' | " leading" | *"
"*) name=input.txt ;;
  esac
  one=$work/one/$$.$n
  mkdir -p "$one" "$ref.zoprant/$rel"
  case $rel in */*) mkdir -p "$ref/${rel%/*}" ;; *) mkdir -p "$ref" ;; esac
  cp "$table" "$one/zoprant.bin"
  cp -L "$from/$rel" "$one/$name"
  status=0
  (cd "$one" && zoprant "$name" </dev/null >"$ref.zoprant/$rel/console") || status=$?
  echo "$status" >"$ref.zoprant/$rel/status"
  [ "$status" = 1 ] || mv "$one/zoprant.out" "$ref/$rel"
  echo "$status" >>"$work/by-hand"
done
EOF
(cd "$from" && find . -xtype f -exec sh "$work/by-hand.sh" "$work" "$from" "$ref" "$table" {} +)
mkdir -p "$ref"

# The summary that the runs by hand make; the tree holds every kind.
lost=$(grep -c '^3$' "$work/by-hand" || true)
held=$(grep -c '^0$' "$work/by-hand" || true)
failed=$(grep -c '^1$' "$work/by-hand" || true)
[ "$held" -ge 100 ] && [ "$lost" -ge 20 ] && [ "$failed" -ge 5 ] && [ $((held + lost + failed)) -eq 200 ] ||
  { echo "the runs by hand: $held converted, $lost lost characters, $failed failed"; exit 1; }
summary="zoprant-tree: 200 files, $held converted whole, $lost with characters lost, $failed failed, 2 other entries left out;"

compare() {  # TO FORM
  diff -r "$ref" "$1" >"$work/diff" && diff -r "$ref.zoprant" "$1.zoprant" >>"$work/diff" ||
    { echo "$2: not what the runs by hand give:"; cat "$work/diff"; exit 1; }
  grep -q "^$summary" "$work/said" || { echo "$2: not the summary '$summary':"; cat "$work/said"; exit 1; }
  grep -qxF '  status 1 (failed): f/empty\nand a line feed.txt' "$work/said" ||
    { echo "$2: the failed file with a line feed is not named on one line:"; cat "$work/said"; exit 1; }
  grep -qxF '  left out (no file, nor a link to one): a/link to b' "$work/said" ||
    { echo "$2: the link to a folder is not said to be left out:"; cat "$work/said"; exit 1; }
}

run_tree() {  # TO [OPTION...] -> status in $got, what it said in $work/said
  to=$1
  shift
  got=0
  "$tree" "$table" "$from" "$to" "$@" >"$work/said" 2>&1 || got=$?
}

run_tree "$work/x"
[ "$got" -eq 1 ] || { echo "xargs form: status $got, not 1 (empty files fail):"; cat "$work/said"; exit 1; }
compare "$work/x" "xargs -P"
# Again into the same folder: the same, with no earlier status counted twice.
run_tree "$work/x"
[ "$got" -eq 1 ] || { echo "xargs form, again: status $got"; cat "$work/said"; exit 1; }
compare "$work/x" "xargs -P, again"

# The target inside the tree: left out of it, and the same result.
cp -a "$from" "$work/inside"
(cd "$work/inside" && "$tree" "$table" . out >"$work/said" 2>&1) && got=0 || got=$?
[ "$got" -eq 1 ] || { echo "target inside the tree: status $got:"; cat "$work/said"; exit 1; }
from_inside=$work/inside
diff -r "$ref" "$from_inside/out" >"$work/diff" && diff -r "$ref.zoprant" "$from_inside/out.zoprant" >>"$work/diff" ||
  { echo "target inside the tree: not what the runs by hand give:"; cat "$work/diff"; exit 1; }
grep -q "^$summary" "$work/said" || { echo "target inside the tree: not the summary:"; cat "$work/said"; exit 1; }

# The status of a tree that loses characters, of one that holds, and of a
# command line the script cannot take.
mkdir -p "$work/lossy" "$work/fine"
printf '5 \342\202\254\n' >"$work/lossy/euro.txt"
printf '\303\244\n' >"$work/lossy/ae.txt"
cp "$work/lossy/ae.txt" "$work/fine/ae.txt"
for case in "lossy 3" "fine 0"; do
  set -- $case
  got=0
  "$tree" -j 2 "$table" "$work/$1" "$work/$1-out" >"$work/said" 2>&1 || got=$?
  [ "$got" -eq "$2" ] || { echo "a tree $1: status $got, not $2:"; cat "$work/said"; exit 1; }
done
for args in "$table $work/fine" "-x $table $work/fine $work/o" "-j two $table $work/fine $work/o"; do
  got=0
  "$tree" $args >"$work/said" 2>&1 || got=$?
  [ "$got" -eq 2 ] || { echo "'$args': status $got, not 2:"; cat "$work/said"; exit 1; }
done
got=0
"$tree" "$table" "$work/fine" "$work/fine" >"$work/said" 2>&1 || got=$?
[ "$got" -eq 1 ] && [ "$(cat "$work/fine/ae.txt")" = "$(printf '\303\244')" ] ||
  { echo "TO the same as FROM: status $got, or a text replaced:"; cat "$work/said"; exit 1; }

if ! command -v parallel >/dev/null; then
  echo "Skipped: GNU parallel is not installed (apt-get install parallel): only the xargs -P form was checked"
  exit 77
fi
# Options after TO are GNU parallel's own: ":" is this machine as an ssh login.
# GNU parallel keeps what it learns of its logins under PARALLEL_HOME (else
# in ~/.parallel): in the test's own folder.
export PARALLEL_HOME="$work/parallel-home"
run_tree "$work/p" --sshlogin :
[ "$got" -eq 1 ] || { echo "parallel form: status $got, not 1:"; cat "$work/said"; exit 1; }
compare "$work/p" "GNU parallel"
echo "200 files converted in both forms, each as a single run converts it"
