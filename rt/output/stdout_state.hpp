// Whether a write to standard output was lost during the run. Such a write
// is ignored where it happens; the exit status of a normal end reports it.
#pragma once

namespace rt {

void note_stdout_failure();
bool stdout_failed();
// A new run starts with no lost write.
void clear_stdout_failure();

}  // namespace rt
