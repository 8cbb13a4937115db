#include "check.hpp"

#include <algorithm>
#include <iostream>
#include <optional>

#include "charset_list.hpp"
#include "check_report.hpp"
#include "parallel.hpp"

namespace mktable {

std::vector<Item> items_of(const Survey& survey) {
    std::vector<Item> items;
    items.reserve(survey.characters.size() + survey.bad_pairs.size());
    for (const SurveyedCharacter& sc : survey.characters) {
        char bytes[4] = {};
        Item item;
        item.c = sc.c;
        item.utf8_bytes = rt::utf8::encode(sc.c, bytes);
        item.lead = static_cast<unsigned char>(bytes[0]);
        item.second = static_cast<unsigned char>(bytes[1]);
        item.seen = sc.seen;
        items.push_back(item);
    }
    for (const SurveyedPair& pair : survey.bad_pairs) {
        Item item;
        item.lead = pair.lead;
        item.second = pair.second;
        item.seen = pair.seen;
        items.push_back(item);
    }
    return items;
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
    std::stable_sort(verdict.lost.begin(), verdict.lost.end(), [](const Item* a, const Item* b) {
        if (a->seen.count != b->seen.count) return a->seen.count > b->seen.count;
        if (a->seen.first.line != b->seen.first.line) return a->seen.first.line < b->seen.first.line;
        return a->seen.first.column < b->seen.first.column;
    });
    return verdict;
}

void rank(std::vector<Verdict>& verdicts) {
    std::stable_sort(verdicts.begin(), verdicts.end(), [](const Verdict& a, const Verdict& b) {
        if (a.keeps_ascii != b.keeps_ascii) return a.keeps_ascii;
        if (a.lost.size() != b.lost.size()) return a.lost.size() < b.lost.size();
        if (a.lost_count != b.lost_count) return a.lost_count < b.lost_count;
        return a.name < b.name;
    });
}

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_lossy = 3;

// What --check needs of one charset; its tables are kept apart, all in one
// block, so that they are made in place.
struct Tables {
    std::string charset;  // the name iconv is given
    std::string shown;    // the name the report gives
    std::string error;    // why no table can be made for it
    bool keeps_ascii = true;
};

// A loss that a --translit table might make good: a character of two bytes.
bool translit_could_help(const Verdict& verdict) {
    return std::any_of(verdict.lost.begin(), verdict.lost.end(), [](const Item* item) { return item->utf8_bytes == 2; });
}

// The name a ranking gives a charset: the DOS name for an IBM code page
// (IBM850 is CP850, as its table file is), else iconv's own.
std::string ranking_name(const Charset& charset) {
    if (charset.name.starts_with("IBM")) {
        const std::string dos = "CP" + charset.name.substr(3);
        if (std::find(charset.aliases.begin(), charset.aliases.end(), dos) != charset.aliases.end()) return dos;
    }
    return charset.name;
}

int failure(const std::string& message) {
    std::cerr << "zoprant-mktable: " << message << "\n";
    return exit_failure;
}

}  // namespace

int run_check(const std::string& path, const std::vector<std::string>& charsets, std::ostream& out) {
    const bool ranking = charsets.empty();
    std::vector<Tables> tables;
    if (ranking) {
        for (const Charset& charset : known_charsets()) tables.push_back({charset.name, ranking_name(charset), {}, true});
    } else {
        for (const std::string& charset : charsets) tables.push_back({charset, charset, {}, true});
    }
    const std::size_t n = tables.size();
    std::vector<Table> exact(n);

    // A file that cannot be opened fails at once; otherwise the tables are
    // made while the text is read, and the two take about as long.
    TextFile text;
    if (const std::string error = text.open(path); !error.empty()) return failure(error);
    Parallel builds(n, [&](std::size_t i) {
        tables[i].error = make_table(tables[i].charset, false, exact[i], &tables[i].keeps_ascii);
    });
    Survey survey;
    const std::string error = text.survey(survey);
    builds.wait();
    if (!error.empty()) return failure(error);
    if (!ranking) {
        for (const Tables& t : tables)
            if (!t.error.empty()) return failure(t.error);
    }

    const std::vector<Item> items = items_of(survey);
    std::vector<Verdict> verdicts;
    for (std::size_t i = 0; i < n; ++i) {
        // No single-byte charset: --list does not show it either.
        if (tables[i].error.empty()) verdicts.push_back(judge(tables[i].shown, exact[i], items, tables[i].keeps_ascii));
    }
    if (ranking) rank(verdicts);

    print_survey(out, path, survey);
    if (survey.bytes > 0) {
        const std::size_t width = report_name_width(verdicts);
        for (std::size_t i = 0; i < verdicts.size(); ++i) {
            print_verdict(out, verdicts[i], survey, width);
            if (ranking) continue;
            // The --translit table of a charset named, where it could tell something.
            Table loose{};
            const bool loose_made =
                translit_could_help(verdicts[i]) && make_table(tables[i].charset, true, loose, nullptr).empty();
            print_losses(out, verdicts[i], tables[i].charset, loose_made ? &loose : nullptr);
        }
        if (ranking) print_ascii_note(out, verdicts);
    }
    out.flush();
    if (!out) return failure("cannot write standard output");
    const bool held = survey.bytes == 0 || (!verdicts.empty() && verdicts.front().holds() && survey.bad_count == 0);
    return held ? exit_ok : exit_lossy;
}

}  // namespace mktable
