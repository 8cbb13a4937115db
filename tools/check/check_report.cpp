/*
 * Turns a survey of a text and the verdicts on charsets into the lines of a report. The survey
 * comes first, then for a ranking the best choice, then a line per verdict, with details of each
 * loss for charsets that were named. The helpers at the top build words, places and shell commands
 * as strings, so that the printing functions share one notation. Nothing here judges or sorts: the
 * order of the verdicts and of their losses is taken as given.
 */
#include "tools/check/check_report.hpp"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "table/shipped.hpp"
#include "tools/charsets/characters.hpp"

namespace table_maker {
namespace {

std::string hex_bytes(const std::string& bytes) {
    std::string out;
    for (const char b : bytes) {
        char hex[4];
        // The cast through unsigned char keeps a negative char from being sign-extended: byte E9
        // prints as E9, not as FFFFFFE9 cut to fit the buffer.
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(static_cast<unsigned char>(b)));
        out += (out.empty() ? "" : " ") + std::string(hex);
    }
    return out;
}

// An item as a short word: the character itself (or its code point, see
// shown()), or the bytes of a pair that is no UTF-8.
std::string word_for(const Item& item, bool glyphs) {
    // The item's c is 0 here, so its bytes have to speak for it. The braces make a string of
    // exactly two bytes, so a zero byte survives and shows as 00.
    if (item.utf8_bytes == 0)
        return "<" + hex_bytes({static_cast<char>(item.lead), static_cast<char>(item.second)}) + ">";
    return shown(item.c, glyphs);
}

// The column of a character counts characters, that of a broken pair counts bytes, so the second
// form says "byte" to keep the two apart.
std::string place_of(const Item& item) {
    const Place& at = item.seen.first;
    if (item.utf8_bytes == 0) return "line " + std::to_string(at.line) + ", byte " + std::to_string(at.column);
    return std::to_string(at.line) + ":" + std::to_string(at.column);
}

// A path as a shell word: quoted where it holds anything but plain characters.
std::string shell_word(const std::string& path) {
    if (path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+-,=:") ==
        std::string::npos)
        return path;
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes: it closes them, adds an escaped quote and
    // opens them again, so it's becomes 'it'\''s'.
    for (const char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The missing text stays without quotes, which tells it from a text that reads none.
std::string quoted(const std::optional<std::string>& text, bool glyphs) {
    return text ? "'" + shown_text(*text, glyphs) + "'" : "none";
}

// What iconv itself makes of `c` in the charset: the character where the
// charset has it (only the pair table cannot hold it), or a transliteration.
std::string by_iconv(const Alternatives& alternatives, char32_t c, const std::string& charset, bool glyphs) {
    const auto text = alternatives.iconv_translit(c);
    // An empty optional never equals a text, so a failed conversion goes on to the last line and
    // reads as none.
    if (text == rt::utf8::text(c)) return "iconv -t " + charset + " keeps it";
    return "iconv //TRANSLIT: " + quoted(text, glyphs);
}

// How to get the table of `verdict`'s charset: the shipped file to copy, or
// the command that makes it.
std::string way_to_table(const Verdict& verdict, const std::string& tables_dir) {
    // An empty file name means that no table is shipped for the charset, and the user has to make
    // one.
    if (const std::string file = table::shipped_table(verdict.name); !file.empty())
        return "; copy its table: cp " + shell_word(tables_dir + "/" + file) + " zoprant.bin";
    return "; make its table: zoprant-mktable -o zoprant.bin " + shell_word(verdict.name);
}

// "4: « » № ₽", the losses of a line by their words.
std::string losses_in_words(const Verdict& verdict, bool glyphs) {
    // The total comes from lost_items, not from the size of lost, because a ranking's verdict
    // keeps just its first few losses. With 9 lost items the line names 5 and ends in "and 4
    // more".
    std::string words = std::to_string(verdict.lost_items) + ":";
    for (std::size_t i = 0; i < verdict.lost.size() && i < losses_in_a_line; ++i)
        words += " " + word_for(*verdict.lost[i], glyphs);
    if (verdict.lost_items > losses_in_a_line)
        words += " and " + std::to_string(verdict.lost_items - losses_in_a_line) + " more";
    return words;
}

std::string padded(std::string name, std::size_t width) {
    // At least one space always follows the name: with width 20, a name of 8 bytes gets 12 spaces,
    // and one of 20 bytes still gets 1.
    name.resize(std::max(name.size() + 1, width), ' ');
    return name;
}

// What a table that loses nothing holds of the text.
std::string holds_all(const Survey& survey) {
    // Counts distinct characters, not occurrences; pairs that are no UTF-8 are not among them.
    const std::size_t distinct = survey.characters.size();
    if (distinct == 0) return "holds all of it";
    if (distinct == 1) return "holds its one non-ASCII character";
    return "holds all " + std::to_string(distinct) + " non-ASCII characters";
}

}  // namespace

void print_survey(std::ostream& out, const std::string& path, const Survey& survey) {
    // run_check() prints no verdicts for an empty text either, so this line is then the whole
    // report.
    if (survey.bytes == 0) {
        out << path << ": empty, nothing to convert\n";
        return;
    }
    const std::string places = std::to_string(survey.bad_count) + (survey.bad_count == 1 ? " place" : " places");
    if (survey.characters.empty() && survey.bad_count > 0) {
        // Its non-ASCII bytes are all in places that are no UTF-8.
        out << path << ": not UTF-8 in " << places << ", no non-ASCII characters besides:\n";
    } else if (survey.characters.empty()) {
        out << path << ": no non-ASCII characters\n";
    } else {
        out << path << ": " << survey.non_ascii << " non-ASCII character" << (survey.non_ascii == 1 ? "" : "s") << ", "
            << survey.characters.size() << " distinct\n";
        if (survey.bad_count > 0) out << path << ": not UTF-8 in " << places << ":\n";
    }
    if (survey.bad_count == 0) return;
    for (const BadPlace& bad : survey.bad_places) {
        out << "  line " << bad.at.line << ", byte " << bad.at.column << ": " << hex_bytes(bad.bytes);
        // Each case ends the line begun above, so a new kind of NotUtf8 needs its own case with a
        // newline.
        switch (bad.what) {
        case NotUtf8::pair: out << ", which zoprant looks up as a pair\n"; break;
        case NotUtf8::copied: out << ", which zoprant copies as it stands\n"; break;
        case NotUtf8::dropped: out << " at the very end, which zoprant drops\n"; break;
        }
    }
    // bad_count covers all places, bad_places just those kept for listing. The comparison also
    // guards the unsigned subtraction below.
    if (survey.bad_count > survey.bad_places.size())
        out << "  and " << survey.bad_count - survey.bad_places.size() << " more\n";
}

std::size_t report_name_width(const std::vector<Verdict>& verdicts) {
    // Names share a column of at least 20. A longer one widens it for all lines: 22 bytes give 24,
    // so two spaces remain after the longest.
    std::size_t width = 20;
    for (const Verdict& v : verdicts) width = std::max(width, v.name.size() + 2);
    return width;
}

void print_best(std::ostream& out, const std::vector<Verdict>& ranked, std::string_view usual_for, const Survey& survey,
                const std::string& tables_dir, bool glyphs) {
    // Needs a ranking that is not empty and already sorted by rank(); run_check() checks the first
    // and does the second.
    const Verdict& fewest = ranked.front();
    const auto usual = std::find_if(ranked.begin(), ranked.end(), [](const Verdict& v) { return v.usual; });
    if (usual == ranked.end()) {
        std::string line = "Best: " + fewest.name + ", which ";
        line += fewest.holds() ? holds_all(survey) : "loses the fewest, " + std::to_string(fewest.lost_items);
        out << line << way_to_table(fewest, tables_dir) << '\n';
        return;
    }
    std::string line = "Best: " + usual->name + ", the DOS code page for " + std::string(usual_for) + ", which ";
    // The claim about letters rests on mark_usual(), which sets the flag only for a page that
    // loses no letter of the text.
    line += usual->holds() ? holds_all(survey) : "holds every letter and loses " + losses_in_words(*usual, glyphs);
    out << line << way_to_table(*usual, tables_dir) << '\n';
    // Compares addresses within the one vector: a usual page that is also ranked first needs no
    // second line.
    if (&*usual != &fewest)
        out << "Fewest lost: " << fewest.name << ", which loses " << losses_in_words(fewest, glyphs)
            << way_to_table(fewest, tables_dir) << '\n';
}

void print_refusal(std::ostream& out, const std::string& path, std::uint64_t bytes) {
    std::string digits = std::to_string(bytes);
    // Works from the right, so an insertion never shifts the positions still to come: 2147483648
    // gets commas at 7, 4 and 1 and becomes 2,147,483,648. Stopping at 3 keeps a comma from the
    // front of a number such as 123456.
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    out << path << ": " << digits
        << " bytes: zoprant refuses a text of 2 GiB or more whole, whatever the table (its length overflows: "
           "error 6, status 1); split it into pieces below 2 GiB\n";
}

void print_verdict(std::ostream& out, const Verdict& verdict, const Survey& survey, std::size_t width, bool glyphs) {
    std::string line = padded(verdict.name, width);
    if (verdict.holds()) {
        line += holds_all(survey);
    } else {
        line += "loses " + std::to_string(verdict.lost_items) + ":";
        // Both limits matter: a named charset's verdict lists all its losses, and a verdict may
        // have fewer than the line has room for.
        for (std::size_t i = 0; i < verdict.lost.size() && i < losses_in_a_line; ++i) {
            const Item& item = *verdict.lost[i];
            line += " " + word_for(item, glyphs) + " (" + std::to_string(item.seen.count) + "x, " + place_of(item) + ")";
        }
        if (verdict.lost_items > losses_in_a_line)
            line += " and " + std::to_string(verdict.lost_items - losses_in_a_line) + " more";
    }
    if (!verdict.keeps_ascii) line += "  [ASCII differs]";
    out << line << '\n';
}

// Expects a verdict that lists every loss, as the free judge() makes it. A null loose means that
// no --translit table was made.
void print_losses(std::ostream& out, const Verdict& verdict, const std::string& path, const std::string& charset,
                  const Table* loose, bool glyphs) {
    if (!verdict.keeps_ascii)
        out << "  " << charset << " has other bytes for ASCII characters; zoprant copies those as they stand\n";
    if (verdict.lost.empty()) return;
    const Alternatives alternatives(charset);
    for (const Item* item : verdict.lost) {
        std::string line = "  " + word_for(*item, glyphs);
        // Adds the code point unless word_for() has already fallen back to it, and never for a
        // pair, which has no character.
        if (item->utf8_bytes != 0 && line != "  " + code_point(item->c)) line += " " + code_point(item->c);
        line += "  " + std::to_string(item->seen.count) + "x, first at " + place_of(*item) + ": ";
        // The order of these tests matters. A pair has no character to look up, and the byte-order
        // mark takes 3 bytes, so the general test for more than 2 would claim it if it came first.
        if (item->utf8_bytes == 0) {
            line += "no UTF-8; zoprant writes 0 for the pair";
        } else if (item->c == 0xFEFF) {
            line += "the byte-order mark, 3 UTF-8 bytes, no table holds it; --fit leaves it out";
        } else if (item->utf8_bytes > 2) {
            line += std::to_string(item->utf8_bytes) + " UTF-8 bytes, no table holds it; " +
                    by_iconv(alternatives, item->c, charset, glyphs);
        } else {
            // An entry of 0 means that a table has nothing for the pair, so 0 also serves where
            // there is no loose table.
            const unsigned char byte = loose != nullptr ? (*loose)[table::offset(item->lead, item->second)] : 0;
            line += "not in " + charset + "; --translit: " + quoted(alternatives.as_text(byte), glyphs) + ", " +
                    by_iconv(alternatives, item->c, charset, glyphs);
        }
        out << line << '\n';
    }
    out << "  a copy with a stand-in for each: zoprant-mktable --fit " << shell_word(path) << " "
        << shell_word(charset) << " -o COPY\n";
}

void print_ascii_note(std::ostream& out, const std::vector<Verdict>& verdicts) {
    // True for an empty list as well, so the note appears only when some line carries the mark it
    // explains.
    if (std::all_of(verdicts.begin(), verdicts.end(), [](const Verdict& v) { return v.keeps_ascii; })) return;
    out << "[ASCII differs]: the charset has other bytes for ASCII characters, which zoprant copies as they\n"
           "stand, so they read as something else (EBCDIC, the national 7-bit sets); ranked last.\n";
}

}  // namespace table_maker
