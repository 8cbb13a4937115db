// The two whole command tails that are no file name: --help and --version.
#pragma once

#include <optional>

namespace app {

// For the tail "--help" or "--version" (exactly so, one argument): writes
// the usage text or the version to standard output and gives the exit
// status (0; 1 when standard output cannot be written). No banner, no file
// touched. nullopt for every other tail, which names a file.
std::optional<int> answer_option(int argc, const char* const* argv);

}  // namespace app
