/*
 * Turns the argument vector into one string, trims that into a name and a quiet flag, and strips
 * quotes from a name.
 */
#include "command_tail.hpp"

namespace app {

std::string command_tail(int argc, const char* const* argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail += ' ';
        tail += argv[i];
    }
    return tail.substr(0, tail.find('\r'));
}

Argument normalise_tail(std::string_view tail) {
    // The explicit length 2 keeps the byte 0 in the search set; a plain literal would end there.
    tail = tail.substr(0, tail.find_first_of(std::string_view("\r\0", 2)));
    while (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
    while (!tail.empty() && tail.back() == ' ') tail.remove_suffix(1);
    Argument argument;
    argument.typed = std::string(tail);
    argument.name.reserve(tail.size());
    for (const char c : tail) argument.name += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    // Tested on the lower-cased name, so "A.TXT /Q" matches and 8 bytes become 5; a bare "/q"
    // lacks the blank and stays a name.
    if (argument.name.ends_with(" /q")) {
        argument.quiet = true;
        argument.name.resize(argument.name.size() - 3);
        argument.typed.resize(argument.name.size());
    }
    return argument;
}

std::string copy_source_name(std::string_view argument) {
    if (argument.starts_with('"')) argument.remove_prefix(1);
    if (argument.ends_with('"')) argument.remove_suffix(1);
    return std::string(argument);
}

}  // namespace app
