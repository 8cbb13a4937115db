// The manual in step with the code: every code location that a notice can
// show is explained in zoprant(1), the page explains no other, and each
// explanation names the step and the file of its call site.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <vector>

#include "support/scratch.hpp"

namespace {

using namespace testing_support;

// The call sites the code names: "Site name{0x0049}" -> "1F35:0049".
std::map<std::string, std::string> sites_in(const std::string& source) {
    std::map<std::string, std::string> found;
    const std::regex site(R"(Site ([a-z_]+)\{0x([0-9A-Fa-f]{4})\})");
    for (std::sregex_iterator it(source.begin(), source.end(), site), end; it != end; ++it) {
        std::string hex = (*it)[2];
        for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        found[(*it)[1]] = "1F35:" + hex;
    }
    return found;
}

// The words that the explanation of each call site must hold: the step of
// the run (or the conversion, or the end), what it does there and the file.
const std::map<std::string, std::vector<std::string>> expected_words{
    {"delete_leftover", {"step 4", "deleting", "zoprant.tmp", "another run"}},
    {"close_all_no_name", {"step 5", "closing", "no file name"}},
    {"open_copy_records", {"step 8", "opening", "zoprant.tmp", "records"}},
    {"length_records", {"step 8", "length", "zoprant.tmp"}},
    {"stop_no_file", {"step 8", "stop", "Keine Datei vorhanden!"}},
    {"close_copy_records", {"step 9", "closing", "zoprant.tmp"}},
    {"open_copy_bytes", {"step 9", "opening", "zoprant.tmp", "byte access"}},
    {"open_output", {"step 10", "opening", "zoprant.out"}},
    {"length_bytes", {"step 11", "length", "zoprant.tmp"}},
    {"open_table", {"step 12", "opening", "zoprant.bin"}},
    {"progress_interval", {"step 13", "progress interval"}},
    {"next_position", {"conversion", "position", "zoprant.tmp"}},
    {"read_copy", {"conversion", "reading", "zoprant.tmp"}},
    {"read_table", {"conversion", "reading", "zoprant.bin"}},
    {"write_table_byte", {"conversion", "writing", "pair", "zoprant.out", "full disk"}},
    {"count_pair", {"conversion", "counting", "pair"}},
    {"write_byte", {"conversion", "writing", "plain byte", "zoprant.out", "full disk"}},
    {"count_progress", {"conversion", "counting", "dot"}},
    {"close_copy", {"step 16", "closing", "zoprant.tmp"}},
    {"close_output", {"step 16", "closing", "zoprant.out", "last block"}},
    {"close_all", {"step 16", "closing", "zoprant.bin"}},
    {"out_of_memory", {"any step", "no memory"}},
    {"end_sequence_site", {"end", "closing", "still open", "zoprant.out"}},
};

// The explanation of each code location in the page's CODE LOCATIONS
// section, as plain words: the text after ".B 1F35:XXXX" up to the next
// entry, with the font requests taken out.
std::map<std::string, std::string> explanations(const std::string& page) {
    const auto start = page.find(".SH CODE LOCATIONS");
    if (start == std::string::npos) return {};
    const auto end = page.find("\n.SH ", start + 1);
    const std::string section = page.substr(start, end - start + 1);  // with its last line end
    std::map<std::string, std::string> found;
    const std::regex entry(R"(\.TP\n\.B (1F35:[0-9A-F]{4})\n((?:[^\n]*\n)*?)(?=\.TP\n|$))");
    const std::regex font(R"((^|\n)\.(B|I|BR|RB|IR|RI) )");
    for (std::sregex_iterator it(section.begin(), section.end(), entry), stop; it != stop; ++it) {
        std::string text = std::regex_replace(std::string((*it)[2]), font, "$1");
        for (char& c : text)
            if (c == '\n') c = ' ';
        found[(*it)[1]] = text;
    }
    return found;
}

bool says(const std::string& text, const std::string& words) {
    const std::regex escaped(R"([.^$|()\[\]{}*+?\\])");
    const std::regex word("(^|[^A-Za-z0-9])" + std::regex_replace(words, escaped, R"(\$&)") + "($|[^A-Za-z0-9])",
                          std::regex::icase);
    return std::regex_search(text, word);
}

TEST(Manual, EveryCodeLocationIsExplainedWithItsStep) {
    std::map<std::string, std::string> sites = sites_in(read_file(ZOPRANT_SOURCE_DIR "/app/sites.hpp"));
    const auto of_the_end = sites_in(read_file(ZOPRANT_SOURCE_DIR "/rt/termination.cpp"));
    sites.insert(of_the_end.begin(), of_the_end.end());
    ASSERT_GT(sites.size(), 20u);

    const std::map<std::string, std::string> page = explanations(read_file(ZOPRANT_SOURCE_DIR "/docs/zoprant.1"));
    std::set<std::string> in_code;
    for (const auto& [name, location] : sites) {
        SCOPED_TRACE(name + " " + location);
        in_code.insert(location);
        const auto words = expected_words.find(name);
        ASSERT_NE(words, expected_words.end()) << "a call site new to this test: say which words explain it";
        const auto text = page.find(location);
        if (text == page.end()) continue;  // reported below
        for (const std::string& w : words->second)
            EXPECT_TRUE(says(text->second, w)) << "\"" << w << "\" missing in: " << text->second;
    }
    std::set<std::string> explained;
    for (const auto& [location, text] : page) explained.insert(location);
    EXPECT_EQ(explained, in_code);
}

}  // namespace
