#include "tools/tables/table_view.hpp"

#include <array>
#include <cstdio>
#include <cwchar>
#include <ostream>
#include <string>
#include <vector>

#include "tools/charsets/characters.hpp"
#include "tools/charsets/iconv_converter.hpp"

namespace table_maker {
namespace {

// The two-byte character of a pair the table can map.
char32_t character_of(unsigned lead, unsigned second) {
    const char bytes[] = {static_cast<char>(lead), static_cast<char>(second)};
    const auto decoded = rt::utf8::decode({bytes, sizeof bytes});
    return decoded ? decoded->c : 0;
}

constexpr std::size_t cell_cols = 9;

// One cell: "ä 00E4", "ä 00E4+2" for two more characters, "-" for none; the
// code point alone ("U+00E4") without glyphs, or where the character would
// not show as one column of its own.
std::string cell(const std::vector<char32_t>& characters, bool glyphs) {
    if (characters.empty()) return "-";
    const char32_t c = characters.front();
    const bool shown = glyphs && !invisible(c) && wcwidth(static_cast<wchar_t>(c)) == 1;
    std::string text = code_point(c);
    if (shown) text.replace(0, 2, rt::utf8::text(c) + " ");
    if (characters.size() > 1) text += "+" + std::to_string(characters.size() - 1);
    return text;
}

// Pads to the cell's width in columns (a glyph is one column, more bytes).
std::string padded(const std::string& text, std::size_t columns) {
    std::size_t width = 0;
    for (const char b : text) width += (static_cast<unsigned char>(b) & 0xC0) != 0x80;
    return width >= columns ? text + " " : text + std::string(columns - width, ' ');
}

}  // namespace

void dump_table(const Table& table, std::ostream& out) {
    const std::size_t mapped = for_each_mapped(table, [&](unsigned lead, unsigned second, unsigned byte) {
        char line[64];
        std::snprintf(line, sizeof line, "%02X %02X  U+%04X  %c%c  %02X\n", lead, second,
                      static_cast<unsigned>(character_of(lead, second)), static_cast<char>(lead),
                      static_cast<char>(second), byte);
        out << line;
    });
    out << mapped << " mapped, " << two_byte_pairs - mapped << " unmapped two-byte characters\n";
}

void chart_table(const Table& table, const std::string& name, bool glyphs, std::ostream& out) {
    std::array<std::vector<char32_t>, 256> by_byte{};
    std::size_t below_0x80 = 0;
    const std::size_t mapped = for_each_mapped(table, [&](unsigned lead, unsigned second, unsigned byte) {
        if (byte < 0x80) ++below_0x80;
        by_byte[byte].push_back(character_of(lead, second));
    });
    // wcwidth answers for the characters of a UTF-8 locale.
    const FixedLocale utf8;
    out << name << ": the two-byte character that becomes each byte 0x80 to 0xFF\n";
    std::string head = "   ";
    for (unsigned high = 8; high <= 15; ++high) head += padded(std::string(1, "0123456789ABCDEF"[high]) + "_", cell_cols);
    while (head.back() == ' ') head.pop_back();
    out << head << "\n";
    std::size_t reached = 0;
    for (unsigned low = 0; low <= 15; ++low) {
        std::string line = std::string("_") + "0123456789ABCDEF"[low] + " ";
        for (unsigned high = 8; high <= 15; ++high) {
            const auto& characters = by_byte[high * 16 + low];
            reached += !characters.empty();
            line += padded(cell(characters, glyphs), cell_cols);
        }
        while (line.back() == ' ') line.pop_back();
        out << line << "\n";
    }
    out << "-: no character becomes the byte; +N: N more characters become it (the lowest is shown)\n"
        << reached << " of the 128 bytes are reached; of the " << two_byte_pairs << " two-byte characters " << mapped
        << " are mapped";
    if (below_0x80 > 0) out << " (" << below_0x80 << " to bytes below 0x80)";
    out << ", " << two_byte_pairs - mapped << " unmapped\n";
}

}  // namespace table_maker
