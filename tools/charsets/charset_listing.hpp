// What the maker says about charsets: the --list lines, and the note after
// a table is made on what it cannot hold.
#pragma once

#include <iosfwd>
#include <string>

namespace table_maker {

// Every charset a table can be made for, each once: its name, the two-byte
// characters its table maps, its characters beyond two UTF-8 bytes, and its
// other names.
void list_charsets(std::ostream& out);

// What the table of `charset` cannot hold: its characters of three or more
// UTF-8 bytes, a few of them by name, the line graphics counted.
std::string beyond_note(const std::string& charset);

}  // namespace table_maker
