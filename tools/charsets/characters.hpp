// How the maker writes a character for a person to read: the character
// itself where the user's locale writes UTF-8, its code point where it does
// not (the C locale), as the code chart and the check both show them.
#pragma once

#include <string>
#include <string_view>

namespace table_maker {

// "U+00E4".
std::string code_point(char32_t c);

// Characters that show nothing, or nothing of their own, on a terminal:
// C1 controls, the no-break and the soft hyphen, combining marks, the
// spaces and format characters of general punctuation, private use,
// variation selectors and the byte order mark.
bool invisible(char32_t c);

// Whether the user's locale (LANG, LC_ALL, LC_CTYPE) writes UTF-8.
bool locale_is_utf8();

// `c` as a short word: the character with `glyphs` (a UTF-8 locale), its
// code point without them or where it would show nothing.
std::string shown(char32_t c, bool glyphs);

// The UTF-8 text `text` as it can be read: as it stands with `glyphs`;
// without them, every character beyond ASCII as "<U+0440>" (and a byte that
// is no UTF-8 as "<E4>").
std::string shown_text(std::string_view text, bool glyphs);

}  // namespace table_maker
