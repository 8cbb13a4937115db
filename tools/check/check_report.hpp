// The words of zoprant-mktable --check: the survey of the text, a line for
// each charset, and for a charset the user named, every loss with what the
// transliterations would give instead. With `glyphs` (a UTF-8 locale) a
// character shows as itself, without them as its code point.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "tools/check/check.hpp"

namespace table_maker {

// The head: how many non-ASCII characters, and where the text is no UTF-8.
void print_survey(std::ostream& out, const std::string& path, const Survey& survey);

// The first lines of a ranking (`ranked`, best first): the best charset, what
// it holds, and how to get its table: the shipped file from `tables_dir` to
// copy, or the command that makes it. The best is the usual page of the
// text's script where one is marked (Verdict::usual, the page for
// `usual_for`), with the one that loses the fewest beside it where that is
// another; else the one that loses the fewest.
void print_best(std::ostream& out, const std::vector<Verdict>& ranked, std::string_view usual_for, const Survey& survey,
                const std::string& tables_dir, bool glyphs);

// In place of the verdicts: zoprant refuses a text of `bytes` (2 GiB or more)
// whatever the table.
void print_refusal(std::ostream& out, const std::string& path, std::uint64_t bytes);

// The column at which the verdicts start, after the longest name.
std::size_t report_name_width(const std::vector<Verdict>& verdicts);

// One line: "CP852   holds all 12 non-ASCII characters" or
// "CP850   loses 3: „ (41x, 2:17) “ (41x, 2:30) – (7x, 3:1)".
void print_verdict(std::ostream& out, const Verdict& verdict, const Survey& survey, std::size_t width, bool glyphs);

// Every loss of a named charset on a line of its own: count, first place,
// why, and what --translit (the table `loose`, null when there is none) and
// iconv's //TRANSLIT give instead; then how --fit makes a copy of the text
// `path` with a stand-in for each.
void print_losses(std::ostream& out, const Verdict& verdict, const std::string& path, const std::string& charset,
                  const Table* loose, bool glyphs);

// After a ranking, what "ASCII differs" means, when a line says it.
void print_ascii_note(std::ostream& out, const std::vector<Verdict>& verdicts);

}  // namespace table_maker
