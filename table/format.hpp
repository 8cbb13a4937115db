// The conversion table file: a flat array of bytes with no header, no magic
// number and no trailer. The entry for the pair (lead L, second S) is the
// byte at 1-based position L x 256 + S, that is one byte before offset
// L x 256 + S. An entry of 0 means the table has no replacement. Only leads
// above `highest_single` are ever looked up, so the first 49,663 bytes are
// never read and a complete table is 65,535 bytes long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace table {

inline constexpr std::string_view file_name = "zoprant.bin";

// Bytes above this open a pair; 0xC0 and 0xC1 are copied like any other.
inline constexpr unsigned highest_single = 193;
inline constexpr unsigned first_lead = highest_single + 1;

// The 1-based position of the entry for (lead, second): what the tool reads.
constexpr std::int32_t position(unsigned lead, unsigned second) {
    return static_cast<std::int32_t>(lead * 256 + second);
}
// Its byte offset in the file.
constexpr std::size_t offset(unsigned lead, unsigned second) { return lead * 256 + second - 1; }

// A complete table: the highest position read, 255 x 256 + 255.
inline constexpr std::size_t file_bytes = offset(255, 255) + 1;

// The entries that a lookup can reach (positions 49,664 to 65,535), in the
// order of the file, indexed by pair_index.
inline constexpr std::size_t pair_entries = (256 - first_lead) * 256;
constexpr std::size_t pair_index(unsigned lead, unsigned second) { return (lead - first_lead) * 256 + second; }

static_assert(position(0xC2, 0x00) == 49'664 && offset(0xC3, 0xA4) == 50'083 && file_bytes == 65'535);
static_assert(pair_index(255, 255) + 1 == pair_entries);

}  // namespace table
