// The character sets that the system's iconv knows, read from its module
// configuration (gconv-modules and gconv-modules.d/*.conf), each once with
// its aliases.
#pragma once

#include <string>
#include <vector>

namespace mktable {

struct Charset {
    std::string name;                  // the name iconv's modules give it
    std::vector<std::string> aliases;  // its other names, sorted
};

// Every character set that iconv can convert from, sorted by name, plus the
// one built into the C library that a table can be made for (ASCII).
std::vector<Charset> known_charsets();

}  // namespace mktable
