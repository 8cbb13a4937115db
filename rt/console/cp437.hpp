// The display's glyphs: what each byte looks like on the DOS text screen
// (code page 437), for drawing the tool's code page bytes on a UTF-8 terminal.
#pragma once

#include <string>

namespace rt {

// The Unicode code point of the glyph for `byte`.
char32_t cp437_glyph(unsigned char byte);

// Appends the UTF-8 form of the glyph for `byte` to `out`.
void append_glyph_utf8(unsigned char byte, std::string& out);

}  // namespace rt
