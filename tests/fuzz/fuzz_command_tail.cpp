// The command tail: normalising, the quiet switch and the name for the copy,
// checked against their properties.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/command_tail.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const app::Argument argument = app::normalise_tail(raw);

    // What the user typed up to the first CR or byte 0, without the blanks at its ends.
    std::string tail = raw.substr(0, raw.find_first_of(std::string("\r\0", 2)));
    tail.erase(0, tail.find_first_not_of(' ') == std::string::npos ? tail.size() : tail.find_first_not_of(' '));
    while (!tail.empty() && tail.back() == ' ') tail.pop_back();
    std::string lowered;
    for (const char c : tail) lowered += is_upper(c) ? static_cast<char>(c + 32) : c;

    for (const char c : argument.name) check(!is_upper(c) && c != '\r' && c != '\0');
    check(argument.name.empty() || argument.name.front() != ' ');
    check(argument.quiet == lowered.ends_with(" /q"));
    if (argument.quiet) {
        check(argument.name + " /q" == lowered);
    } else {
        check(argument.name == lowered);
        check(argument.name.empty() || argument.name.back() != ' ');
    }

    const std::string copy = app::copy_source_name(argument.name);
    std::string expected = argument.name;
    if (!expected.empty() && expected.front() == '"') expected.erase(0, 1);
    if (!expected.empty() && expected.back() == '"') expected.pop_back();
    check(copy == expected);
    return 0;
}
