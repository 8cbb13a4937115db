// Building a conversion table from the system's iconv.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rt/base/utf8.hpp"
#include "table/format.hpp"

namespace table_maker {

// A whole table file, each entry at table::offset(lead, second).
using Table = std::array<unsigned char, table::file_bytes>;

// The pairs a table can map: the valid two-byte UTF-8 sequences.
inline constexpr unsigned first_lead = rt::utf8::first_two_byte_lead, last_lead = rt::utf8::last_two_byte_lead;
inline constexpr unsigned first_second = rt::utf8::first_continuation, last_second = rt::utf8::last_continuation;
inline constexpr std::size_t two_byte_pairs = (last_lead - first_lead + 1) * (last_second - first_second + 1);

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

// The same into `table`, for a caller that keeps many tables: returns the
// error text (the table then all 0), empty on success. With `ascii_kept`,
// also says whether the charset has every printable ASCII character, tab,
// LF and CR at its ASCII byte: the tool copies those bytes as they stand,
// so in any other charset (EBCDIC, the national 7-bit sets) they read as
// something else.
std::string make_table(const std::string& charset, bool translit, Table& table, bool* ascii_kept);

// Calls visit(lead, second, byte) for each two-byte character that `table`
// maps, in the order of the table; returns how many it maps (of
// two_byte_pairs).
template <typename Visit>
std::size_t for_each_mapped(const Table& table, Visit visit) {
    std::size_t mapped = 0;
    for (unsigned lead = first_lead; lead <= last_lead; ++lead) {
        for (unsigned second = first_second; second <= last_second; ++second) {
            const unsigned byte = table[table::offset(lead, second)];
            if (byte == 0) continue;
            ++mapped;
            visit(lead, second, byte);
        }
    }
    return mapped;
}

// The entries of `table` that map a valid two-byte sequence.
std::size_t mapped_count(const Table& table);

// The characters of the single-byte `charset` whose UTF-8 form is three or
// four bytes long: a pair table cannot hold them (the euro sign, typographic
// quotes and dashes, box drawing). In the order of their bytes, each once.
std::vector<char32_t> beyond_two_bytes(const std::string& charset);

// True for box drawing and block elements (U+2500 to U+259F), which a note
// counts instead of naming them.
constexpr bool is_line_graphic(char32_t c) { return c >= 0x2500 && c <= 0x259F; }

class Converter;
class FixedLocale;

// What else `charset` could give for a character that its exact table
// lacks. It pins the thread's locale for its life, as the tables do.
class Alternatives {
public:
    explicit Alternatives(const std::string& charset);
    Alternatives(const Alternatives&) = delete;
    Alternatives& operator=(const Alternatives&) = delete;
    ~Alternatives();

    // The character that the table byte `byte` stands for, as UTF-8;
    // nullopt for 0 (unmapped) or a byte that is no character.
    std::optional<std::string> as_text(unsigned char byte) const;
    // What iconv's transliteration (CHARSET//TRANSLIT) writes for `c`, read
    // back as UTF-8; nullopt when it writes nothing.
    std::optional<std::string> iconv_translit(char32_t c) const;
    // The same, "" where it writes nothing (it drops a combining mark or a
    // byte order mark); nullopt where it cannot convert `c` at all.
    std::optional<std::string> translit_text(char32_t c) const;
    // What iconv's transliteration to ASCII (ASCII//TRANSLIT) writes for `c`,
    // as translit_text says it.
    std::optional<std::string> ascii_text(char32_t c) const;

private:
    std::unique_ptr<FixedLocale> locale_;
    std::unique_ptr<Converter> translit_;
    std::unique_ptr<Converter> back_;
    std::unique_ptr<Converter> ascii_;
};

}  // namespace table_maker
