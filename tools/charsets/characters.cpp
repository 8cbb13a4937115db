/*
 * Writes characters for a terminal either as glyphs or as code points, as the caller's glyphs flag
 * says. shown handles one character and falls back to code_point for those that invisible reports,
 * while shown_text walks a whole string and leaves its ASCII part unchanged.
 */
#include "tools/charsets/characters.hpp"

#include <langinfo.h>
#include <locale.h>

#include <cstdio>
#include <cstring>

#include "rt/base/utf8.hpp"

namespace table_maker {

std::string code_point(char32_t c) {
    char text[16];
    // Pads to at least four digits: 0xE4 gives U+00E4, 0x1F600 gives U+1F600.
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

bool invisible(char32_t c) {
    return c <= 0xA0 || c == 0xAD || (c >= 0x300 && c <= 0x36F) || (c >= 0x2000 && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || (c >= 0xE000 && c <= 0xF8FF) ||
           (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF;
}

bool locale_is_utf8() {
    // The empty name reads the environment into a separate locale object, so the program's own
    // locale stays as it is. A locale that is not installed gives null, hence false.
    const locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (user == static_cast<locale_t>(nullptr)) return false;
    const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, user), "UTF-8") == 0;
    freelocale(user);
    return utf8;
}

std::string shown(char32_t c, bool glyphs) { return glyphs && !invisible(c) ? rt::utf8::text(c) : code_point(c); }

std::string shown_text(std::string_view text, bool glyphs) {
    if (glyphs) return std::string(text);
    std::string out;
    while (!text.empty()) {
        // Four bytes are the longest UTF-8 sequence, so decoding needs no more.
        const auto decoded = rt::utf8::decode(text.substr(0, 4));
        if (decoded && decoded->c < 0x80) {
            out += static_cast<char>(decoded->c);
        } else if (decoded) {
            out += "<" + code_point(decoded->c) + ">";
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", static_cast<unsigned>(static_cast<unsigned char>(text[0])));
            out += hex;
        }
        // An undecodable byte is consumed alone, so decoding resumes at the very next one.
        text.remove_prefix(decoded ? decoded->length : 1);
    }
    return out;
}

}  // namespace table_maker
