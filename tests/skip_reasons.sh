#!/bin/sh
# Run by ctest after the tests (CTEST_CUSTOM_POST_TEST): the reason of every
# test that skipped, read from ctest's log of the run, so that the test
# workflow's output says why and not only that. A test skips with a line
# "Skipped: REASON" of its own, or GoogleTest's "Skipped" and the message
# after it.
# Usage: skip_reasons.sh LAST_TEST_LOG
# While the post-test command runs, ctest still writes the log of this run
# under the name with .tmp; the one without is the run before's.
log=$1.tmp
[ -f "$log" ] || log=$1
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name) }
  /^Output:$/ { out = 1; reason = ""; gtest = 0; next }
  /^<end of output>$/ {
    if (reason != "") { if (!told++) print "Skipped tests, and why:"; printf "  %s: %s\n", name, reason }
    out = 0; next
  }
  !out { next }
  /^\[  SKIPPED \]/ { gtest = 0; next }
  gtest && NF { reason = reason (reason == "" ? "" : " ") $0; next }
  / Skipped$/ { gtest = 1; next }
  /^Skipped: / { reason = substr($0, 10) }
' "$log"
exit 0
