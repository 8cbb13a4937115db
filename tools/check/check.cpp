#include "tools/check/check.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <ostream>

#include "table/shipped.hpp"
#include "tools/charsets/characters.hpp"
#include "tools/charsets/charset_list.hpp"
#include "tools/charsets/parallel.hpp"
#include "tools/check/check_report.hpp"
#include "tools/check/language_pages.hpp"
#include "tools/streams/exit_status.hpp"

namespace table_maker {

std::vector<Item> items_of(const Survey& survey) {
    std::vector<Item> items;
    items.reserve(survey.characters.size() + survey.bad_pairs.size());
    for (const SurveyedCharacter& sc : survey.characters) {
        char bytes[4] = {};
        Item item;
        item.c = sc.c;
        item.utf8_bytes = static_cast<std::uint8_t>(rt::utf8::encode(sc.c, bytes));
        item.lead = static_cast<std::uint8_t>(bytes[0]);
        item.second = static_cast<std::uint8_t>(bytes[1]);
        item.seen = sc.seen;
        items.push_back(item);
    }
    for (const SurveyedPair& pair : survey.bad_pairs) {
        Item item;
        item.lead = static_cast<std::uint8_t>(pair.lead);
        item.second = static_cast<std::uint8_t>(pair.second);
        item.seen = pair.seen;
        items.push_back(item);
    }
    return items;
}

bool lost_first(const Item* a, const Item* b) {
    if (a->seen.count != b->seen.count) return a->seen.count > b->seen.count;
    if (a->seen.first.line != b->seen.first.line) return a->seen.first.line < b->seen.first.line;
    if (a->seen.first.column != b->seen.first.column) return a->seen.first.column < b->seen.first.column;
    // A character and a pair that is no UTF-8 can share a place's numbers
    // (the one counts characters, the other bytes): the one first in the
    // items goes first, whether the losses are sorted whole or merged from
    // their pairs' groups.
    return std::less<const Item*>{}(a, b);
}

Verdict judge(std::string name, const Table& table, const std::vector<Item>& items, bool keeps_ascii) {
    Verdict verdict;
    verdict.name = std::move(name);
    verdict.keeps_ascii = keeps_ascii;
    for (const Item& item : items) {
        if (table[table::offset(item.lead, item.second)] != 0) continue;
        verdict.lost.push_back(&item);
        verdict.lost_count += item.seen.count;
    }
    verdict.lost_items = verdict.lost.size();
    std::sort(verdict.lost.begin(), verdict.lost.end(), lost_first);
    return verdict;
}

namespace {

// Keeps the first losses_in_a_line of `more` and `kept` together in `kept`,
// both in loss order.
void merge_first(std::vector<const Item*>& kept, const std::vector<const Item*>& more) {
    std::array<const Item*, losses_in_a_line> merged{};
    std::size_t count = 0, i = 0, j = 0;
    while (count < losses_in_a_line && (i < kept.size() || j < more.size())) {
        const bool take_more = i == kept.size() || (j < more.size() && lost_first(more[j], kept[i]));
        merged[count++] = take_more ? more[j++] : kept[i++];
    }
    kept.assign(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(count));
}

// The same for one item.
void insert_first(std::vector<const Item*>& kept, const Item* item) {
    const auto at = std::upper_bound(kept.begin(), kept.end(), item, lost_first);
    if (at == kept.end() && kept.size() >= losses_in_a_line) return;
    kept.insert(at, item);
    if (kept.size() > losses_in_a_line) kept.pop_back();
}

}  // namespace

PairGroups::PairGroups(const std::vector<Item>& items) {
    std::vector<std::size_t> group_of(table::file_bytes, SIZE_MAX);
    for (const Item& item : items) {
        const std::size_t offset = table::offset(item.lead, item.second);
        if (group_of[offset] == SIZE_MAX) {
            group_of[offset] = groups_.size();
            groups_.push_back(Group{offset, 0, 0, {}});
        }
        Group& group = groups_[group_of[offset]];
        ++group.items;
        group.occurrences += item.seen.count;
        insert_first(group.first, &item);
    }
}

Verdict PairGroups::judge(std::string name, const Table& table, bool keeps_ascii) const {
    Verdict verdict;
    verdict.name = std::move(name);
    verdict.keeps_ascii = keeps_ascii;
    for (const Group& group : groups_) {
        if (table[group.offset] != 0) continue;
        verdict.lost_items += group.items;
        verdict.lost_count += group.occurrences;
        merge_first(verdict.lost, group.first);
    }
    return verdict;
}

void rank(std::vector<Verdict>& verdicts) {
    std::stable_sort(verdicts.begin(), verdicts.end(), [](const Verdict& a, const Verdict& b) {
        if (a.keeps_ascii != b.keeps_ascii) return a.keeps_ascii;
        if (a.lost_items != b.lost_items) return a.lost_items < b.lost_items;
        if (a.lost_count != b.lost_count) return a.lost_count < b.lost_count;
        if (a.usual != b.usual) return a.usual;
        if (a.tier != b.tier) return a.tier < b.tier;
        return a.name < b.name;
    });
}

namespace {

// What --check needs of one charset; its tables are kept apart, all in one
// block, so that they are made in place.
struct CharsetToCheck {
    std::string charset;  // the name iconv is given, and the report shows
    std::string error;    // why no table can be made for it
    bool keeps_ascii = true;
};

Tier tier_of(const std::string& charset) {
    if (table::is_dos_code_page(charset)) return Tier::dos_code_page;
    return table::shipped_table(charset).empty() ? Tier::other : Tier::shipped;
}

// The text of 2 GiB or more that zoprant refuses: its length overflows.
constexpr std::uint64_t refused_bytes = std::uint64_t{1} << 31;

// Marks in `verdicts` the usual page of the text's script (the first to try
// that holds every letter of it: tables[i] with its table exact[i]), and
// returns whom it is for; empty where none is.
std::string_view mark_usual(std::vector<Verdict>& verdicts, const Survey& survey, const std::vector<Item>& items,
                            const std::vector<CharsetToCheck>& tables, const std::vector<Table>& exact) {
    std::vector<char32_t> characters;
    characters.reserve(survey.characters.size());
    for (const SurveyedCharacter& sc : survey.characters) characters.push_back(sc.c);
    for (const UsualPage& page : usual_pages(characters)) {
        for (std::size_t i = 0; i < tables.size(); ++i) {
            if (tables[i].charset != page.charset || !tables[i].error.empty()) continue;
            const Verdict full = judge(tables[i].charset, exact[i], items, tables[i].keeps_ascii);
            const bool letter_lost = std::any_of(full.lost.begin(), full.lost.end(), [](const Item* item) {
                return item->utf8_bytes != 0 && is_letter(item->c);
            });
            if (letter_lost) break;
            for (Verdict& v : verdicts)
                if (v.name == page.charset) v.usual = true;
            return page.users;
        }
    }
    return {};
}

// A loss that a --translit table might make good: a character of two bytes.
bool translit_could_help(const Verdict& verdict) {
    return std::any_of(verdict.lost.begin(), verdict.lost.end(), [](const Item* item) { return item->utf8_bytes == 2; });
}

}  // namespace

int run_check(const std::string& path, const std::vector<std::string>& charsets, std::ostream& out) {
    const bool ranking = charsets.empty();
    std::vector<CharsetToCheck> tables;
    if (ranking) {
        for (const Charset& charset : known_charsets()) tables.push_back({charset.name, {}, true});
    } else {
        for (const std::string& charset : charsets) tables.push_back({charset, {}, true});
    }
    const std::size_t n = tables.size();
    std::vector<Table> exact(n);

    // A file that cannot be opened fails at once; otherwise the tables are
    // made while the text is read, and the two take about as long.
    TextFile text;
    if (const std::string error = text.open(path); !error.empty()) return failure(error);
    if (const auto bytes = text.regular_bytes(); bytes && *bytes >= refused_bytes) {
        print_refusal(out, path, *bytes);
        if (const int status = written(out); status != exit_ok) return status;
        return exit_lossy;
    }
    Parallel builds(n, [&](std::size_t i) {
        tables[i].error = make_table(tables[i].charset, false, exact[i], &tables[i].keeps_ascii);
    });
    Survey survey;
    const std::string error = text.survey(survey);
    builds.wait();
    if (!error.empty()) return failure(error);
    if (!ranking) {
        for (const CharsetToCheck& t : tables)
            if (!t.error.empty()) return failure(t.error);
    }

    if (survey.bytes >= refused_bytes) {
        print_refusal(out, path, survey.bytes);
        if (const int status = written(out); status != exit_ok) return status;
        return exit_lossy;
    }
    const bool glyphs = locale_is_utf8();
    const std::vector<Item> items = items_of(survey);
    std::vector<Verdict> verdicts;
    std::string_view usual_for;
    if (ranking) {
        const PairGroups groups(items);
        for (std::size_t i = 0; i < n; ++i) {
            // No single-byte charset: --list does not show it either.
            if (!tables[i].error.empty()) continue;
            verdicts.push_back(groups.judge(tables[i].charset, exact[i], tables[i].keeps_ascii));
            verdicts.back().tier = tier_of(tables[i].charset);
        }
        usual_for = mark_usual(verdicts, survey, items, tables, exact);
        rank(verdicts);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            verdicts.push_back(judge(tables[i].charset, exact[i], items, tables[i].keeps_ascii));
    }

    print_survey(out, path, survey);
    if (survey.bytes > 0) {
        if (ranking && !verdicts.empty())
            print_best(out, verdicts, usual_for, survey, table::shipped_tables_dir(), glyphs);
        const std::size_t width = report_name_width(verdicts);
        for (std::size_t i = 0; i < verdicts.size(); ++i) {
            print_verdict(out, verdicts[i], survey, width, glyphs);
            if (ranking) continue;
            // The --translit table of a charset named, where it could tell something.
            Table loose{};
            const bool loose_made =
                translit_could_help(verdicts[i]) && make_table(tables[i].charset, true, loose, nullptr).empty();
            print_losses(out, verdicts[i], path, tables[i].charset, loose_made ? &loose : nullptr, glyphs);
        }
        if (ranking) print_ascii_note(out, verdicts);
    }
    if (const int status = written(out); status != exit_ok) return status;
    const bool held = survey.bytes == 0 || (!verdicts.empty() && verdicts.front().holds() && survey.bad_count == 0);
    return held ? exit_ok : exit_lossy;
}

}  // namespace table_maker
