// The two whole command tails that are no file name: --help and --version.
#pragma once

#include <optional>
#include <string>

namespace app {

// For the tail "--help" or "--version" (exactly so, one argument): writes
// the usage text or the version to standard output and gives the exit
// status (0; 1 when standard output cannot be written). No banner, no file
// touched. nullopt for every other tail, which names a file.
std::optional<int> answer_option(int argc, const char* const* argv);

// The folder of the shipped tables, found from where the program lies:
// share/zoprant of an installation, tables/ of a build tree.
std::string shipped_tables_dir();

// A run created an empty zoprant.bin because none was there: every pair
// became the byte 0. Where standard error is a terminal, one line there
// says so and where the shipped tables are; nothing else changes.
void note_missing_table();

}  // namespace app
