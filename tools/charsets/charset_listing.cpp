/*
 * Turns the tables and the list of characters beyond two bytes into text for the user.
 * list_charsets builds one line per charset in parallel and prints them once all are done;
 * beyond_note words the characters that a single charset's table leaves out.
 */
#include "tools/charsets/charset_listing.hpp"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <vector>

#include "tools/charsets/charset_list.hpp"
#include "tools/charsets/charset_table.hpp"
#include "tools/charsets/parallel.hpp"

namespace table_maker {

void list_charsets(std::ostream& out) {
    const std::vector<Charset> charsets = known_charsets();
    // Each line costs a table: built on a few threads, printed in order.
    std::vector<std::string> lines(charsets.size());
    // The vector already has its full size and each call writes only lines[i], so the calls need
    // no lock among themselves.
    Parallel builds(charsets.size(), [&](std::size_t i) {
        const Charset& charset = charsets[i];
        const BuildResult built = build_table(charset.name, false);
        // A charset without a table leaves its line empty, and the print loop skips it.
        if (!built.table) return;
        std::string line = charset.name;
        // Pads the name to 20 columns; a longer one still gets one space, so 25 characters become
        // 26.
        line.resize(std::max<std::size_t>(line.size() + 1, 20), ' ');
        char counts[32];
        std::snprintf(counts, sizeof counts, "%4zu %4zu  ", mapped_count(*built.table),
                      beyond_two_bytes(charset.name).size());
        line += counts;
        for (std::size_t a = 0; a < charset.aliases.size(); ++a) line += (a == 0 ? "" : ", ") + charset.aliases[a];
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines[i] = line;
    });
    // The lines may be read only after this, as the builds still write to them until then.
    builds.wait();
    out << "# character set, two-byte characters its table maps, characters beyond two\n"
           "# UTF-8 bytes that it cannot hold, other names\n";
    for (const std::string& line : lines)
        if (!line.empty()) out << line << '\n';
}

// Expects a charset that iconv can open, because beyond_two_bytes gives an empty list for any
// other as well.
std::string beyond_note(const std::string& charset) {
    const std::vector<char32_t> beyond = beyond_two_bytes(charset);
    if (beyond.empty()) return "every character of " + charset + " is one or two UTF-8 bytes: the table can hold them all";
    std::string named;
    std::size_t shown = 0;
    std::size_t others = 0;
    std::size_t graphics = 0;
    // Sorts each character into one of three groups. With 7 ordinary characters and 40 line
    // graphics, five are named, others ends at 2 and graphics at 40, so the note ends in the five,
    // "and 2 more" and "and 40 box-drawing and block characters".
    for (const char32_t c : beyond) {
        if (is_line_graphic(c)) {
            ++graphics;
        } else if (shown < 5) {
            named += (shown++ == 0 ? "" : " ") + rt::utf8::text(c);
        } else {
            ++others;
        }
    }
    std::string note = std::to_string(beyond.size()) + (beyond.size() == 1 ? " character" : " characters") + " of " +
                       charset + (beyond.size() == 1 ? " needs" : " need") + " three or more UTF-8 bytes and " +
                       (beyond.size() == 1 ? "stays" : "stay") + " unmapped";
    if (!named.empty()) note += ": " + named;
    if (others > 0) note += ", and " + std::to_string(others) + " more";
    if (graphics > 0)
        note += (named.empty() ? ": " : ", and ") + std::to_string(graphics) + " box-drawing and block characters";
    return note;
}

}  // namespace table_maker
