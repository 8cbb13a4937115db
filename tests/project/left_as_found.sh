#!/bin/sh
# What the machine is outside the tests' scratch directories: the modes and
# owners of the shared devices and folders, the kernel settings that a test
# may change for a while, the loop devices and their mounts, and what lies
# in the temporary folders and the home folder (a scratch directory, a
# tool's cache or a shell's history left behind). `record` notes it before
# the first test, `check` fails after the last one where any of it changed,
# or where one of those folders holds an entry it did not hold before. (An entry gone is no test's:
# another program on the machine, a compiler say, made it and took it away.)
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
  command -v losetup >/dev/null && losetup -a -n -O NAME,BACK-FILE 2>/dev/null | sed 's/^/loop /'
  grep -E '^/dev/loop' /proc/mounts | sed 's/^/mount /'
  return 0
}

entries() {
  for folder in /tmp /var/tmp /dev/shm ${HOME:+"$HOME"}; do
    [ -d "$folder" ] && ls -A "$folder" | sed "s|^|$folder/|"
  done
  return 0
}

# The entries now that were not there before.
new_entries() {
  entries | sort | comm -13 "$file.entries" -
}

settled() {
  state | cmp -s "$file" - && [ -z "$(new_entries)" ]
}

case $what in
record)
  state >"$file"
  entries | sort >"$file.entries"
  ;;
check)
  # A loop device lets go of its image a moment after its last unmount:
  # what differs gets five seconds to settle.
  tries=0
  while ! settled && [ "$tries" -lt 50 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  changed=0
  state | diff -u "$file" - >&2 || changed=1
  left=$(new_entries)
  if [ -n "$left" ]; then
    echo "left in the temporary or home folders:" >&2
    echo "$left" >&2
    changed=1
  fi
  if [ "$changed" -ne 0 ]; then
    echo "the tests changed the machine outside their scratch directories" >&2
    exit 1
  fi
  ;;
*)
  echo "usage: $0 record|check FILE" >&2
  exit 2
  ;;
esac
