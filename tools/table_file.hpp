// Writing a table file whole or not at all, and listing one.
#pragma once

#include <iosfwd>
#include <string>

#include "charset_table.hpp"

namespace mktable {

// Writes `table` to `path`. A new or a regular file is replaced through a
// temporary file in the same directory and a rename, whole or not at all,
// keeping the old file's permissions; the temporary file goes when a signal
// ends the maker. A symbolic link is followed to its target; a character
// device (/dev/null) is written in place; a FIFO, socket, block device or
// directory is refused. "-" writes to standard output. Returns an error
// text, empty on success.
std::string write_table(const Table& table, const std::string& path);

// Reads `path` ("-": standard input) as the tool reads its table: bytes
// past the end of a short file are 0, bytes past 65,535 are never read.
// Returns an error text, empty on success.
std::string read_table(const std::string& path, Table& table);

// Lists the mapped two-byte characters of `table`, one a line, and a count
// of mapped and unmapped ones.
void dump_table(const Table& table, std::ostream& out);

}  // namespace mktable
