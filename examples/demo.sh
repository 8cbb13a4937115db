#!/bin/sh
# Runs zoprant on the sample letter as a user would: in a directory of its
# own with the CP850 table as zoprant.bin, then shows the result read back
# as UTF-8.
# Usage: demo.sh ZOPRANT TABLE SAMPLE WORKDIR
set -eu
zoprant=$1 table=$2 sample=$3 work=$4

rm -rf "$work"
mkdir -p "$work"
cp "$table" "$work/zoprant.bin"
cp "$sample" "$work/brief.txt"
cd "$work"

echo "\$ zoprant brief.txt"
"$zoprant" brief.txt
echo
echo "\$ iconv -f CP850 -t UTF-8 zoprant.out    # the converted letter, read back"
iconv -f CP850 -t UTF-8 zoprant.out
echo
echo "(files in $work)"
