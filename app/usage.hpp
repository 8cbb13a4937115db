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

// After a run that opened its table: where standard error is a terminal,
// one line there when the table was missing (`created`: the run made it
// empty, so every pair became the byte 0) or is not 65,535 bytes long, and
// where the shipped tables are. Nothing else changes.
void note_table(bool created);

}  // namespace app
