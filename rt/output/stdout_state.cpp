/*
 * Keeps one process-wide flag that stays set until it is cleared.
 */
#include "rt/output/stdout_state.hpp"

namespace rt {
namespace {
bool failed = false;
}

void note_stdout_failure() { failed = true; }
bool stdout_failed() { return failed; }
void clear_stdout_failure() { failed = false; }

}  // namespace rt
