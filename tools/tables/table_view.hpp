// Looking at a table: the list of its mapped entries, and its code chart.
#pragma once

#include <iosfwd>

#include "tools/charsets/charset_table.hpp"

namespace table_maker {

// Lists the mapped two-byte characters of `table`, one a line, and a count
// of mapped and unmapped ones.
void dump_table(const Table& table, std::ostream& out);

// The code chart of the bytes 0x80 to 0xFF: for each byte, the two-byte
// character that the table turns into it (the lowest of several, with a
// count of the others), or a mark where none does. In columns of the high
// digit and rows of the low one, as code charts are drawn. `glyphs`: show
// each character itself beside its code point (a UTF-8 terminal), else
// code points only.
void chart_table(const Table& table, const std::string& name, bool glyphs, std::ostream& out);

}  // namespace table_maker
