// The standard descriptors a run was started without.
#pragma once

namespace rt {

// Holds each of descriptors 0, 1 and 2 that is closed at the start on
// /dev/null, opened for reading only, before the run opens anything: no
// file of the run can then take its number, so console bytes never land in
// a file, and a write to a closed standard output still fails (and a normal
// end reports it). Call before any other open.
void hold_standard_descriptors();

}  // namespace rt
