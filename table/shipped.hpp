// The tables that come with the tool: which character sets, and where they
// lie. Both programs tell the user where to copy a table from, and what a
// file that is no whole table is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace table {

// The file name of the shipped table of `charset` ("CP850" -> "cp850.bin"),
// empty when no table of it comes with the tool. Letters count alike.
std::string shipped_table(std::string_view charset);

// A DOS code page among them (CP437 to CP869), as against the Windows and
// ISO code pages.
bool is_dos_code_page(std::string_view charset);

// "535 bytes long, not 65,535": what both programs say of a table file
// that is not a whole table.
std::string wrong_length(std::uint64_t bytes);

// The folder of the shipped tables, found from where the running program
// lies: share/zoprant of an installation (whatever its prefix), tables/ of
// a build tree; /usr/share/zoprant when neither is there.
std::string shipped_tables_dir();

}  // namespace table
