// Writing a table file whole or not at all, and reading one as the tool does.
#pragma once

#include <cstdint>
#include <string>

#include "tools/charsets/charset_table.hpp"

namespace table_maker {

// Writes `table` to `path` whole or not at all, as WholeFile writes (a link
// followed, a device in place, "-" standard output). Returns an error text,
// empty on success.
std::string write_table(const Table& table, const std::string& path);

// A file read as the tool reads its table: bytes past the end of a short
// file are 0, bytes past 65,535 are never looked at.
struct TableFile {
    Table table{};
    // The file's length; for a stream, what was read, at most one byte past
    // a whole table.
    std::uint64_t bytes = 0;
    bool known_length = true;  // false for a stream longer than a table
    bool whole() const { return bytes == table.size(); }
    // All that zoprant reads of a table is there: it never reads past 65,535.
    bool holds_a_table() const { return bytes >= table.size(); }
};

// Reads `path` ("-": standard input) into `file`. Returns an error text,
// empty on success.
std::string read_table(const std::string& path, TableFile& file);

// What the maker says of a file shorter than 65,535 bytes: its length, and
// what a table is.
std::string not_a_table(const std::string& path, const TableFile& file);

// What it says of a longer one, which zoprant takes as it takes a table.
std::string longer_than_a_table(const std::string& path, const TableFile& file);

}  // namespace table_maker
