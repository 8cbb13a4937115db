#!/bin/bash
# The bash completion of both programs, sourced into a plain bash as the
# shell sources it, with the built zoprant-mktable found on the PATH: the
# maker's options, the --list names whatever the case typed, file names.
# Usage: completion_test.sh SOURCE_DIR MKTABLE
set -eu
source_dir=$1 mktable=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cp "$mktable" "$work/bin/zoprant-mktable"
export PATH=$work/bin:$PATH
cd "$work"
touch brief.txt brief2.txt other.txt

# Completes the words as typed, the last one under the cursor, in this
# shell (no subshell, so what the script keeps stays): the replies sorted,
# one a line, in $got.
complete_line() {
    local fn=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$fn" || true  # a completion function may end on a failed test
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
}
expect() {
    local want=$1
    [ "$got" = "$want" ] || { printf '%s: got\n%s\nwanted\n%s\n' "${COMP_LINE}" "$got" "$want"; exit 1; }
}

source "$source_dir/completion/zoprant-mktable"
source "$source_dir/completion/zoprant"
complete_line _zoprant_mktable zoprant-mktable --li
expect "--list"
complete_line _zoprant_mktable zoprant-mktable cp85
expect "$(printf 'CP850\nCP851\nCP852\nCP855\nCP856\nCP857\nCP858')"
complete_line _zoprant_mktable zoprant-mktable -o cp850.bin Iso-8859-1
expect "$(printf 'ISO-8859-1\nISO-8859-10\nISO-8859-11\nISO-8859-13\nISO-8859-14\nISO-8859-15\nISO-8859-16')"
complete_line _zoprant_mktable zoprant-mktable --check bri
expect "$(printf 'brief.txt\nbrief2.txt')"
complete_line _zoprant_mktable zoprant-mktable --dump -
expect "-"
complete_line _zoprant_mktable zoprant-mktable --ch
expect "$(printf -- '--chart\n--check')"
complete_line _zoprant_mktable zoprant-mktable --fi
expect "--fit"
complete_line _zoprant_mktable zoprant-mktable --fit bri
expect "$(printf 'brief.txt\nbrief2.txt')"
complete_line _zoprant_mktable zoprant-mktable --fit brief.txt cp866
expect "$(printf 'CP866\nCP866NAV')"
complete_line _zoprant_mktable zoprant-mktable --fit brief.txt CP866 -
expect "-o"
complete_line _zoprant_mktable zoprant-mktable --chart bri
expect "$(printf 'brief.txt\nbrief2.txt')"
complete_line _zoprant zoprant bri
expect "$(printf 'brief.txt\nbrief2.txt')"
complete_line _zoprant zoprant --he
expect "--help"
complete_line _zoprant zoprant brief.txt /
expect "/q"
# The names come from --list once a shell: the same again without the maker.
rm "$work/bin/zoprant-mktable"
complete_line _zoprant_mktable zoprant-mktable cp43
expect "CP437"
complete -p zoprant zoprant-mktable >/dev/null
echo "both programs complete"
