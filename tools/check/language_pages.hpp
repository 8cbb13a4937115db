// The DOS code page that the users of a script had, in one table: the page
// a check names first for a text whose letters are all of that script.
//
// A text's non-ASCII letters give its script. Latin letters give the page
// of a group of languages by the letters only that group writes (ğ and ş
// Turkish, ł and ř Central European, ā and ė Baltic, ð Icelandic, ø and å
// Nordic, ã and õ Portuguese); a Latin text without any of them is Western
// European. Where several groups' letters stand in a text, each is tried
// in the table's order, and the first whose page holds every letter is the
// one; a text whose letters are of several scripts has none.
#pragma once

#include <string_view>
#include <vector>

namespace table_maker {

struct UsualPage {
    std::string_view charset;  // as --list names it: "CP866"
    std::string_view users;    // "Cyrillic", "Western European languages"
};

// Whether `c` is a letter of a script that a DOS code page was made for
// (Latin beyond ASCII, Greek, Cyrillic, Hebrew, Arabic).
bool is_letter(char32_t c);

// The pages to try for a text whose non-ASCII characters are `characters`,
// in order; empty where its letters are of no one script.
std::vector<UsualPage> usual_pages(const std::vector<char32_t>& characters);

}  // namespace table_maker
