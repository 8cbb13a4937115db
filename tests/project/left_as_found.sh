#!/bin/sh
# What the machine is outside the tests' scratch directories: the modes and
# owners of the shared devices and folders, and the kernel settings that a
# test may change for a while. `record` notes it before the first test,
# `check` fails after the last one where any of it changed.
# Usage: left_as_found.sh record|check FILE
set -u
what=$1
file=$2

state() {
  for path in /dev/null /dev/zero /dev/full /dev/random /dev/urandom /dev/tty /dev/ptmx /tmp /dev/shm; do
    [ -e "$path" ] && stat -c '%n %a %u:%g' "$path"
  done
  for setting in /proc/sys/dev/tty/legacy_tiocsti /proc/sys/kernel/yama/ptrace_scope; do
    [ -r "$setting" ] && echo "$setting $(cat "$setting")"
  done
  return 0
}

case $what in
record)
  state >"$file"
  ;;
check)
  if ! state | diff -u "$file" - >&2; then
    echo "the tests changed the machine outside their scratch directories (- before, + after)" >&2
    exit 1
  fi
  ;;
*)
  echo "usage: $0 record|check FILE" >&2
  exit 2
  ;;
esac
