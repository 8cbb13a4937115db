// The working copy: a byte copy of the input file made before any channel
// is open. It is complete, absent or empty, never half made.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>

#include "rt/files/names.hpp"

namespace app {

inline constexpr std::string_view working_copy_name = "zoprant.tmp";

// How the copy went, for the reason a failing run gives on a terminal: the
// console says only "Keine Datei vorhanden!" for every way it can fail.
struct CopyOutcome {
    enum class Result {
        not_tried,    // the run ended before the copy
        made,         // complete (`source_bytes` long: 0 for an empty input)
        not_opened,   // the source cannot be opened (`error`)
        not_regular,  // the source is no regular file (`source_mode`)
        not_created,  // zoprant.tmp cannot be created (`error`)
        failed,       // the copy failed part way (`error`) and was removed
        cut_short,    // a break or a quit cut it short, and it was removed
    };
    Result result = Result::not_tried;
    int error = 0;  // the errno of the call that failed
    mode_t source_mode = 0;
    std::uint64_t source_bytes = 0;
    int fd = -1;  // the copy, still open (made), for the channels to keep
};

// Copies the regular file `source` to a new `zoprant.tmp` in the kernel
// where it can. Writes nothing to the console and raises nothing: when the
// source is missing, unreadable or not a regular file, or the copy fails part
// way or is cut short by a break, no working copy is left and the open (or
// the keyboard poll) that follows reports it. Returns how it went.
// `typed` is the source's name with the letters as the user typed them.
// The copy, where it was made, stays open for reading and writing (its
// write-back already reported by a close of a second descriptor) at `fd`
// of the outcome, for the channels to keep.
CopyOutcome make_working_copy(std::string_view source, std::string_view typed, rt::Names& names);

}  // namespace app
