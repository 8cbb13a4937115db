// The command tail: what the user typed after the program's name.
#pragma once

#include <string>
#include <string_view>

namespace app {

// The program's arguments joined by single blanks, taken up to the first
// carriage return.
std::string command_tail(int argc, const char* const* argv);

struct Argument {
    std::string name;    // the normalised tail, without a trailing " /q"
    std::string typed;   // the same bytes with the letters as the user typed them
    bool quiet = false;  // the tail ended in " /q" (or " /Q")
};

// Normalises the tail: cut at the first CR or byte 0, blanks (0x20 only)
// removed from both ends, A-Z turned into a-z, then a trailing " /q" taken
// off as the quiet switch; blanks that stood before it stay.
Argument normalise_tail(std::string_view tail);

// The name of the file to copy: the argument with one double quote removed
// from its start and one from its end where they stand there.
std::string copy_source_name(std::string_view argument);

}  // namespace app
