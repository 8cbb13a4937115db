/*
 * Maps the non-ASCII characters of a text to the DOS code pages worth trying for it. A table of
 * code point ranges assigns each letter a script, and a second table lists pages by script and
 * marking letters. The lookup first settles on one script for the whole text, then walks the rows
 * of that script in order and collects pages. Both tables are constant, so no call affects
 * another.
 */
#include "tools/check/language_pages.hpp"

#include <algorithm>
#include <optional>

namespace table_maker {
namespace {

enum class Script { latin, greek, cyrillic, hebrew, arabic };

// Both ends are inclusive; a single letter has first equal to last.
struct Range {
    char32_t first = 0, last = 0;
};

struct ScriptLetters {
    Script script = Script::latin;
    std::vector<Range> letters;
};

// The letters of each script, their signs and digits left out.
const ScriptLetters scripts[] = {
    {Script::latin, {{0x00C0, 0x00D6}, {0x00D8, 0x00F6}, {0x00F8, 0x024F}, {0x1E00, 0x1EFF}}},
    {Script::greek, {{0x0370, 0x0373}, {0x0376, 0x0377}, {0x037B, 0x037D}, {0x037F, 0x037F}, {0x0386, 0x0386},
                     {0x0388, 0x03F5}, {0x03F7, 0x03FF}, {0x1F00, 0x1FBC}, {0x1FC2, 0x1FCC}, {0x1FD0, 0x1FDB},
                     {0x1FE0, 0x1FEC}, {0x1FF2, 0x1FFC}}},
    {Script::cyrillic, {{0x0400, 0x0481}, {0x048A, 0x052F}}},
    {Script::hebrew, {{0x05D0, 0x05EA}, {0x05EF, 0x05F2}}},
    {Script::arabic, {{0x0620, 0x064A}, {0x066E, 0x066F}, {0x0671, 0x06D3}, {0x06D5, 0x06D5}, {0x06EE, 0x06EF},
                      {0x06FA, 0x06FC}, {0x06FF, 0x06FF}, {0x0750, 0x077F}, {0xFB50, 0xFBB1}, {0xFBD3, 0xFD3D},
                      {0xFD50, 0xFDFB}, {0xFE70, 0xFEFC}}},
};

// The ranges of different scripts do not overlap, so the first hit is the only one. The sign ×
// (0x00D7) falls in a gap between Latin ranges and gives nullopt.
std::optional<Script> script_of(char32_t c) {
    for (const ScriptLetters& s : scripts)
        for (const Range& r : s.letters)
            if (c >= r.first && c <= r.last) return s.script;
    return std::nullopt;
}

// The table: a script, the letters that only its group of languages
// writes (none: the script's page where no group's letters stand), and
// the group's DOS code page. The Latin groups come in the order they are
// tried; the shipped tables hold each page.
struct Row {
    Script script = Script::latin;
    std::u32string_view marks;
    // Its views point at string literals, so copies handed to callers stay valid.
    UsualPage page;
};
const Row rows[] = {
    {Script::cyrillic, U"", {"CP866", "Cyrillic"}},
    {Script::greek, U"", {"CP737", "Greek"}},
    {Script::hebrew, U"", {"CP862", "Hebrew"}},
    {Script::arabic, U"", {"CP864", "Arabic"}},
    {Script::latin, U"ğĞıİşŞ", {"CP857", "Turkish"}},
    {Script::latin, U"āĀēĒīĪūŪļĻķĶņŅģĢėĖįĮųŲ", {"CP775", "Baltic languages"}},
    {Script::latin, U"ąĄćĆęĘłŁńŃśŚźŹżŻčČďĎěĚňŇřŘšŠťŤůŮžŽőŐűŰĺĹľĽŕŔăĂţŢșȘțȚđĐ", {"CP852", "Central European languages"}},
    {Script::latin, U"ðÐþÞ", {"CP861", "Icelandic"}},
    {Script::latin, U"æÆøØåÅ", {"CP865", "Nordic languages"}},
    {Script::latin, U"ãÃõÕ", {"CP860", "Portuguese"}},
    {Script::latin, U"", {"CP850", "Western European languages"}},
};

}  // namespace

bool is_letter(char32_t c) { return script_of(c).has_value(); }

std::vector<UsualPage> usual_pages(const std::vector<char32_t>& characters) {
    std::optional<Script> script;
    for (const char32_t c : characters) {
        const std::optional<Script> of = script_of(c);
        // Punctuation and signs such as „ have no script and must not rule one out.
        if (!of) continue;
        if (script && *script != *of) return {};
        script = of;
    }
    if (!script) return {};
    std::vector<UsualPage> pages;
    bool marked = false;
    // A row without marks counts only if no earlier row of its script matched, so the unmarked
    // Latin row must stay last. With é alone the result is CP850; with ğ, ł and é it is CP857,
    // then CP852.
    for (const Row& row : rows) {
        if (row.script != *script) continue;
        const bool has_mark = std::any_of(characters.begin(), characters.end(), [&](char32_t c) {
            return row.marks.find(c) != std::u32string_view::npos;
        });
        if (has_mark) marked = true;
        if (has_mark || (row.marks.empty() && !marked)) pages.push_back(row.page);
    }
    return pages;
}

}  // namespace table_maker
