// The working copy: a byte copy of the input file made before any channel
// is open. It is complete, absent or empty, never half made.
#pragma once

#include <string_view>

#include "rt/files/names.hpp"

namespace app {

inline constexpr std::string_view working_copy_name = "zoprant.tmp";

// Copies the regular file `source` to a new `zoprant.tmp` in the kernel
// where it can. Writes nothing to the console and raises nothing: when the
// source is missing, unreadable or not a regular file, or the copy fails part
// way or is cut short by a break, no working copy is left and the open (or
// the keyboard poll) that follows reports it.
// `typed` is the source's name with the letters as the user typed them.
// Returns the working copy still open for reading and writing (its
// write-back already reported by a close of its own), for the channels to
// keep; -1 where no copy was made.
int make_working_copy(std::string_view source, std::string_view typed, rt::Names& names);

}  // namespace app
