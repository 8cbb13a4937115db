// How the maker ends: its exit statuses, and the one way it says why.
#pragma once

#include <ostream>
#include <string>

#include "tools/streams/seam_stream.hpp"

namespace table_maker {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;  // a file, a charset or standard output failed
inline constexpr int exit_usage = 2;    // the command line is wrong
inline constexpr int exit_lossy = 3;    // --check: something of the text would be lost

// "zoprant-mktable: MESSAGE" on standard error; returns exit_failure.
int failure(const std::string& message);

// The same, with the hint to --help; returns exit_usage.
int usage_error(const std::string& message);

// `out` flushed (standard output, or the stream a report went to in its
// stead): exit_ok, or the failure that standard output cannot be written (a
// full disk, a closed pipe).
int written(std::ostream& out = standard_output());

}  // namespace table_maker
