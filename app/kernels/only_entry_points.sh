#!/bin/sh
# Fails where an object of the kernels built for one instruction set defines
# code that other objects could share besides its kernel's entry point: an
# inline function or template emitted there (an unoptimised build keeps
# them out of line) may be the copy the linker keeps for every file, and run
# that instruction set on a machine without it. Shared data (the type
# information a sanitizer emits) holds no instructions.
# Usage: only_entry_points.sh NM OBJECT...
nm=$1
shift
status=0
for object in "$@"; do
  shared=$("$nm" --defined-only -P "$object" |
           awk '$2 == "T" || $2 == "W" || $2 == "i" { print $1 }' |
           grep -v -E '^_ZN3app[0-9]+convert_span_[a-z0-9_]+ERNS_4SpanEPKc$' || true)
  if [ -n "$shared" ]; then
    echo "$object defines symbols other objects may share:" >&2
    echo "$shared" >&2
    status=1
  fi
done
exit $status
