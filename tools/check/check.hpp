// Which charsets hold a text, and what each would lose: the tables of the
// charsets tested against one survey of the text.
//
// A table loses an item exactly when its entry for the item's pair is 0,
// which is exactly when the tool warns for it. So "holds" for a table says
// that a conversion of the text with that table ends without a warning.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "tools/charsets/charset_table.hpp"
#include "tools/check/text_survey.hpp"

namespace table_maker {

// One thing the tool looks up for the text: a non-ASCII character, by the
// pair of its first two bytes, or a pair that it makes of bytes that are no
// UTF-8.
struct Item {
    char32_t c = 0;                // the character; 0 for a pair that is no UTF-8
    std::uint8_t utf8_bytes = 0;   // 2, 3 or 4; 0 for a pair that is no UTF-8
    std::uint8_t lead = 0, second = 0;
    Seen seen;
};

// The survey's characters, then its pairs that are no UTF-8.
std::vector<Item> items_of(const Survey& survey);

// Most frequent first, then the first to stand in the text, then the first
// in the items (`a` and `b` point into one vector of them).
bool lost_first(const Item* a, const Item* b);

// The losses that a line of a ranking names.
inline constexpr std::size_t losses_in_a_line = 5;

// Where a charset stands among those that lose as much: the shipped DOS
// code pages first, then the other shipped tables, then the rest.
enum class Tier { dos_code_page, shipped, other };

struct Verdict {
    std::string name;               // as the user gave it, or as a ranking shows it
    std::vector<const Item*> lost;  // the items the table leaves at 0, in loss order: all of
                                    // them for a charset named, the first few in a ranking
    std::size_t lost_items = 0;     // how many items it leaves at 0
    std::uint64_t lost_count = 0;   // their occurrences
    bool keeps_ascii = true;        // see make_table()
    Tier tier = Tier::other;
    bool usual = false;             // the usual page of the text's script, and it holds every letter
    bool holds() const { return lost_items == 0; }
};

// The verdict on one table with every loss listed.
Verdict judge(std::string name, const Table& table, const std::vector<Item>& items, bool keeps_ascii);

// The items grouped by the pair the tool looks them up by. A table keeps or
// loses all items of a pair alike, so judging a table costs a look at each
// pair, not at each item: many charsets are ranked in the time and memory
// of a few (a text of a million distinct characters has a few thousand pairs).
class PairGroups {
public:
    explicit PairGroups(const std::vector<Item>& items);
    // The verdict with the first losses_in_a_line losses, and the counts of all.
    Verdict judge(std::string name, const Table& table, bool keeps_ascii) const;

private:
    struct Group {
        std::size_t offset = 0;            // of the pair's entry in a table
        std::size_t items = 0;
        std::uint64_t occurrences = 0;
        std::vector<const Item*> first;    // the first losses_in_a_line, in loss order
    };
    std::vector<Group> groups_;
};

// Best first: charsets that keep ASCII, then fewest lost items, then fewest
// lost occurrences, then the usual page of the text's script, then by tier,
// then by name.
void rank(std::vector<Verdict>& verdicts);

// zoprant-mktable --check FILE [CHARSET...]: the report on `out`, failures
// on standard error. Returns the exit status: 0 when the first named (or the
// best ranked) charset holds the text and the text is all UTF-8, 3 when
// something would be lost (also a text of 2 GiB or more, which zoprant
// refuses whole), 1 on a failure (an unreadable file, a charset that no
// table can be made for, output that cannot be written).
int run_check(const std::string& path, const std::vector<std::string>& charsets, std::ostream& out);

}  // namespace table_maker
