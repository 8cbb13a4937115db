// How the maker writes a character for a person to read.
#pragma once

#include <string>

namespace table_maker {

// "U+00E4".
std::string code_point(char32_t c);

// Characters that show nothing, or nothing of their own, on a terminal:
// C1 controls, the no-break and the soft hyphen, combining marks, the
// spaces and format characters of general punctuation, private use,
// variation selectors and the byte order mark.
bool invisible(char32_t c);

}  // namespace table_maker
