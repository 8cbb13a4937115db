// Building a conversion table from the system's iconv.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace mktable {

inline constexpr std::size_t table_bytes = 65535;
using Table = std::array<unsigned char, table_bytes>;

// The byte offset of the pair (lead, second): one before lead x 256 + second.
constexpr std::size_t entry_offset(unsigned lead, unsigned second) { return lead * 256 + second - 1; }

// The valid two-byte UTF-8 sequences: lead 0xC2-0xDF, second 0x80-0xBF.
inline constexpr unsigned first_lead = 0xC2, last_lead = 0xDF;
inline constexpr unsigned first_second = 0x80, last_second = 0xBF;

struct BuildResult {
    std::optional<Table> table;  // empty on failure
    std::string error;           // why, for the user
};

// The table for `charset`: each valid pair's character converted to exactly
// one byte, every other entry 0. With `translit`, a character without an
// exact mapping takes iconv's transliteration when that is one byte and not
// a stand-in question mark. Refuses a charset that iconv does not know or
// that is not single-byte. The result does not depend on the user's locale.
BuildResult build_table(const std::string& charset, bool translit);

}  // namespace mktable
