#!/bin/sh
# The examples of the installed man pages, copied from man as a user copies
# them: in the C locale and in a UTF-8 one they must be the same commands,
# in ASCII alone, and each must do what its page says when it is run, in
# order, on a small text (the installed programs on the PATH, the installed
# tables and sample where a page says /usr/share).
# Usage: man_examples.sh PREFIX SOURCE_DIR
set -eu
prefix=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
PATH=$prefix/bin:$PATH
export PATH

# The command lines of a page's examples: in its EXAMPLES section, each
# indented as a display and starting with one of the commands the pages use;
# a line that ends in a backslash goes on on the next.
examples() {
  LC_ALL=$1 MANWIDTH=80 man -l "$2" 2>/dev/null |
    awk '/^[A-Z]/ { in_examples = $0 == "EXAMPLES" }
         (in_examples && /^              (cp|zoprant|zoprant-mktable|iconv|od) /) || going {
           line = substr($0, 15); sub(/^ +/, "", line)
           text = going ? text " " line : line
           going = sub(/ \\$/, "", text)
           if (!going) print text
         }'
}

# Fails with what the example did when the test holds.
check() {  # EXAMPLE TEST...
  example=$1
  shift
  "$@" || { echo "the example '$example' of $page does not work:"; cat "$work/out" "$work/err"; exit 1; }
}

letter=$source/examples/brief.txt
printf 'Preis 5 \342\202\254 \342\200\236Zitat\342\200\234 \342\200\223 Ende\342\200\246 f\303\274r \303\244\n' >"$work/a.txt"
printf 'Preis 5 EUR ,,Zitat" - Ende... f\303\274r \303\244\n' >"$work/b.expected"
iconv -f UTF-8 -t CP850 "$letter" >"$work/cp850.expected"
iconv -f UTF-8 -t CP850 "$work/b.expected" >"$work/b-cp850.expected"

for page in "$prefix"/share/man/man1/zoprant.1.gz "$prefix"/share/man/man1/zoprant-mktable.1.gz \
            "$prefix"/share/man/man5/zoprant.bin.5.gz; do
  examples C "$page" >"$work/c.txt"
  examples C.UTF-8 "$page" >"$work/utf8.txt"
  cmp -s "$work/c.txt" "$work/utf8.txt" ||
    { echo "$page: the examples differ between the C and a UTF-8 locale:"; diff "$work/c.txt" "$work/utf8.txt"; exit 1; }
  ! LC_ALL=C grep -q '[^ -~]' "$work/c.txt" || { echo "$page: an example is not all ASCII:"; cat "$work/c.txt"; exit 1; }
  [ "$(wc -l <"$work/c.txt")" -ge 3 ] || { echo "$page: hardly any examples found:"; cat "$work/c.txt"; exit 1; }

  dir=$work/run
  rm -rf "$dir" && mkdir "$dir"
  cp "$letter" "$dir/brief.txt"
  cp "$letter" "$dir/mein brief.txt"
  cp "$work/a.txt" "$dir/a.txt"
  while IFS= read -r example; do
    command=$(printf '%s\n' "$example" | sed "s|/usr/share/|$prefix/share/|g")
    status=0
    (cd "$dir" && sh -c "$command" >"$work/out" 2>"$work/err" </dev/null) || status=$?
    check "$example" [ "$status" -eq 0 ]
    case $example in
      "cp /usr/share/doc/zoprant/examples/brief.txt .") check "$example" cmp -s "$dir/brief.txt" "$letter" ;;
      "zoprant-mktable --fit a.txt CP850 -o b.txt") check "$example" cmp -s "$dir/b.txt" "$work/b.expected" ;;
      "zoprant b.txt") check "$example" cmp -s "$dir/zoprant.out" "$work/b-cp850.expected" ;;
      "zoprant-mktable --fit brief.txt CP437 -o brief437.txt") check "$example" cmp -s "$dir/brief437.txt" "$letter" ;;
      "zoprant brief.txt" | "zoprant \"mein brief.txt\" /q")
        check "$example" cmp -s "$dir/zoprant.out" "$work/cp850.expected" ;;
      "iconv -f CP850 -t UTF-8 zoprant.out") check "$example" cmp -s "$work/out" "$letter" ;;
      "zoprant-mktable --check brief.txt") check "$example" grep -q '^Best: .*, which holds all 4 non-ASCII' "$work/out" ;;
      "zoprant-mktable CP850") check "$example" cmp -s "$dir/zoprant.bin" "$prefix/share/zoprant/cp850.bin" ;;
      *"--dump zoprant.bin | grep U+00E4") check "$example" grep -q '^C3 A4  U+00E4  .*  84$' "$work/out" ;;
      *--chart*) check "$example" grep -q '^_4 ' "$work/out" ;;
      "od "*) check "$example" [ "$(tr -d ' \n' <"$work/out")" = 84 ] ;;
    esac
  done <"$work/c.txt"
done
echo "every example of the man pages works as copied, in the C and a UTF-8 locale"
