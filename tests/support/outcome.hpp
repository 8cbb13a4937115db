// What a run leaves behind, for comparing the built tool with the unbatched
// tool: its exit status, its console bytes, zoprant.out and zoprant.tmp.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace testing_support {

struct Outcome {
    int status = -1;
    std::string console;
    std::optional<std::string> output;        // zoprant.out, when there is one
    std::optional<std::string> working_copy;  // zoprant.tmp
    bool operator==(const Outcome&) const = default;
};

// Sizes, and the console's last bytes.
void PrintTo(const Outcome& o, std::ostream* out);

// Where two outcomes part: the first byte of each file that differs, and
// the statuses where they do.
std::string first_difference(const Outcome& built, const Outcome& reference);

// The file `name` of the directory `dir`, when it is there.
std::optional<std::string> read_if_there(const std::string& path);

}  // namespace testing_support
