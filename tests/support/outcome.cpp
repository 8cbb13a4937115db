/*
 * Describes run outcomes for test failures: a short printout of one, and a text that shows where
 * two part.
 */
#include "outcome.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "scratch.hpp"

namespace testing_support {

// GoogleTest finds this by argument-dependent lookup when it prints an Outcome.
void PrintTo(const Outcome& o, std::ostream* out) {
    const auto file = [](const std::optional<std::string>& f) {
        return f ? std::to_string(f->size()) + " bytes" : std::string("none");
    };
    const std::string& c = o.console;
    *out << "status " << o.status << ", zoprant.out " << file(o.output) << ", zoprant.tmp " << file(o.working_copy)
         << ", console " << c.size() << " bytes ending in\n"
         << ::testing::PrintToString(c.substr(c.size() > 160 ? c.size() - 160 : 0));
}

// Equal outcomes give an empty string.
std::string first_difference(const Outcome& built, const Outcome& reference) {
    std::string where;
    using File = std::optional<std::string>;
    const auto compare = [&](const char* name, const File& a, const File& b) {
        if (a == b) return;
        // Exactly one is missing here, as two missing files compare equal above.
        if (!a || !b) {
            where += std::string(name) + (a ? " is there only in the built run\n" : " is there only unbatched\n");
            return;
        }
        // Where one file is the beginning of the other, this stops at the shorter length.
        std::size_t at = 0;
        while (at < a->size() && at < b->size() && (*a)[at] == (*b)[at]) ++at;
        // Shows up to 40 bytes of common text first: a difference at byte 100 prints bytes 60 to
        // 159, one at byte 10 starts from 0.
        const std::size_t from = at > 40 ? at - 40 : 0;
        where += std::string(name) + " differs from byte " + std::to_string(at) + ": built " +
                 ::testing::PrintToString(a->substr(from, 100)) + ", unbatched " +
                 ::testing::PrintToString(b->substr(from, 100)) + "\n";
    };
    // The console string converts to a filled optional, so it never counts as missing.
    compare("the console", built.console, reference.console);
    compare("zoprant.out", built.output, reference.output);
    compare("zoprant.tmp", built.working_copy, reference.working_copy);
    if (built.status != reference.status)
        where += "status " + std::to_string(built.status) + " against " + std::to_string(reference.status) + "\n";
    return where;
}

std::optional<std::string> read_if_there(const std::string& path) {
    if (access(path.c_str(), F_OK) != 0) return std::nullopt;
    return read_file(path);
}

}  // namespace testing_support
