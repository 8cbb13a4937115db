// The character sets that the system's iconv knows, read from its module
// configuration (gconv-modules and gconv-modules.d/*.conf), each once with
// its aliases.
#pragma once

#include <string>
#include <vector>

namespace table_maker {

struct Charset {
    // The name the maker shows: the DOS name of an IBM code page that has
    // one (CP850 for IBM850, as its table file is named), else the name
    // iconv's modules give it. iconv knows it by either.
    std::string name;
    std::vector<std::string> aliases;  // its other names, sorted
};

// Every character set that iconv can convert from, sorted by name, plus the
// one built into the C library that a table can be made for (ASCII).
std::vector<Charset> known_charsets();

}  // namespace table_maker
