// zoprant-mktable --fit: a copy of a text that the table of a charset holds
// whole, so that zoprant converts the copy with nothing lost.
//
// Every character that the table cannot hold is replaced by a stand-in, as
// the check names them: the --translit table's character, else iconv's
// transliteration into the charset (where the table holds all of it), else
// iconv's transliteration into ASCII, else "?". A byte-order mark, and
// whatever a transliteration writes nothing for (a combining mark, a
// zero-width space), is left out; a byte that is no UTF-8 becomes "?". So
// the copy holds ASCII and characters that the table maps, nothing else.
#pragma once

#include <string>

namespace table_maker {

// Writes the copy of the UTF-8 text `path` ("-": standard input) for the
// table of `charset` to `output` ("-": standard output; a file is written
// whole or not at all), and lists on standard error each character replaced,
// with its stand-in, count and first place. Returns the exit status: 0 for
// a copy written, 1 on a failure (an unreadable text, a charset that no
// table can be made for, a copy that cannot be written, or one of 2 GiB or
// more, which zoprant would refuse).
int run_fit(const std::string& path, const std::string& charset, const std::string& output);

}  // namespace table_maker
