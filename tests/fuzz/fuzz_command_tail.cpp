// The command tail: the joining of the arguments, the normalising, the quiet
// switch, the spelling as typed and the names for the copy, against a model
// of their rules.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_tail.hpp"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_command_tail: %s\n", what);
    std::abort();
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// One double quote off each end, where it stands there.
std::string unquoted(std::string name) {
    if (!name.empty() && name.front() == '"') name.erase(0, 1);
    if (!name.empty() && name.back() == '"') name.pop_back();
    return name;
}

struct ModelArgument {
    std::string name;
    std::string typed;
    bool quiet = false;
};

ModelArgument model_argument(const std::string& raw) {
    // What the user typed up to the first CR or byte 0, without the blanks at its ends.
    std::string tail = raw.substr(0, raw.find_first_of(std::string("\r\0", 2)));
    const std::size_t first = tail.find_first_not_of(' ');
    tail.erase(0, first == std::string::npos ? tail.size() : first);
    while (!tail.empty() && tail.back() == ' ') tail.pop_back();
    ModelArgument m;
    for (const char c : tail) m.name += is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
    m.typed = tail;
    m.quiet = m.name.size() >= 3 && m.name.compare(m.name.size() - 3, 3, " /q") == 0;
    if (m.quiet) {
        m.name.erase(m.name.size() - 3);
        m.typed.erase(m.typed.size() - 3);
    }
    return m;
}

}  // namespace

// The input is the tail as typed; where it holds bytes 0 they also split
// it into the program's arguments (argv holds no byte 0), which are joined.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);

    std::vector<std::string> words{""};
    for (const char c : raw) {
        if (c == '\0') {
            words.emplace_back();
        } else {
            words.back() += c;
        }
    }
    std::vector<const char*> argv{"zoprant"};
    std::string joined;
    for (const std::string& word : words) {
        argv.push_back(word.c_str());
        joined += (argv.size() > 2 ? " " : "") + word;
    }
    check(app::command_tail(static_cast<int>(argv.size()), argv.data()) == joined.substr(0, joined.find('\r')),
          "the arguments not joined by single blanks up to the first CR");

    const app::Argument argument = app::normalise_tail(raw);
    const ModelArgument expected = model_argument(raw);
    check(argument.quiet == expected.quiet, "not the model's quiet switch");
    check(argument.name == expected.name, "not the model's name");
    check(argument.typed == expected.typed, "not the name as typed");
    // The run driver copies the file of these two names.
    check(app::copy_source_name(argument.name) == unquoted(expected.name), "not the model's name for the copy");
    check(app::copy_source_name(argument.typed) == unquoted(expected.typed), "not the typed name for the copy");
    return 0;
}
