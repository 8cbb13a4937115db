#!/bin/sh
# Fails where an object of the kernels built for one instruction set defines
# a symbol that other objects could share besides its kernel's entry point:
# an inline function or template emitted there (an unoptimised build keeps
# them out of line) may be the copy the linker keeps for every file, and run
# that instruction set on a machine without it.
# Usage: only_entry_points.sh NM OBJECT...
nm=$1
shift
status=0
for object in "$@"; do
  shared=$("$nm" --defined-only -P "$object" |
           awk '$2 ~ /^[A-TV-Z]$/ || $2 == "u" || $2 == "v" || $2 == "w" { print $1 }' |
           grep -v -E '^_ZN3app[0-9]+convert_span_[a-z0-9]+ERNS_4SpanEPKc$' |
           grep -v -E '^(__odr_asan|___asan|__asan|__ubsan|__sancov|__llvm)' || true)
  if [ -n "$shared" ]; then
    echo "$object defines symbols other objects may share:" >&2
    echo "$shared" >&2
    status=1
  fi
done
exit $status
