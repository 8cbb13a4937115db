// UTF-8, the one encoder and decoder of the tools: the screen draws code
// page glyphs with it, and the table maker names characters with it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rt::utf8 {

// The two-byte sequences that are valid UTF-8: lead 0xC2-0xDF, then a
// continuation byte 0x80-0xBF. A pair table holds exactly these characters.
inline constexpr unsigned first_two_byte_lead = 0xC2, last_two_byte_lead = 0xDF;
inline constexpr unsigned first_continuation = 0x80, last_continuation = 0xBF;

// Writes the UTF-8 form of `c` (at most U+10FFFF) to `out`, which has room
// for four bytes; returns the number of bytes written.
constexpr std::size_t encode(char32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

inline void append(char32_t c, std::string& out) {
    char bytes[4];
    out.append(bytes, encode(c, bytes));
}

inline std::string text(char32_t c) {
    std::string out;
    append(c, out);
    return out;
}

// One decoded character and the bytes it took.
struct Decoded {
    char32_t c = 0;
    std::size_t length = 0;
};

// Decodes the character at the start of `bytes` strictly: no overlong
// form, no surrogate, nothing above U+10FFFF, no sequence cut short.
// nullopt for invalid UTF-8 (and for empty input).
constexpr std::optional<Decoded> decode(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned lead = byte(0);
    if (lead < 0x80) return Decoded{lead, 1};
    std::size_t length = 0;
    char32_t c = 0;
    char32_t lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07, lowest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (bytes.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    return Decoded{c, length};
}

}  // namespace rt::utf8
