// Memory held from the start for the end of a run: where the run's memory
// runs out (a small RLIMIT_AS among the causes), the end still needs a
// little (its RunEnd travels as an exception, its notice is made), and the
// C++ library's own emergency memory for exceptions may never have been
// had. The reserve goes back to the allocator at the first allocation that
// fails, so that what follows can have it.
#pragma once

namespace rt {

// Takes the reserve, and makes the first failing allocation give it back
// before it fails. False where not even that much memory is there: the
// run cannot start (the start-up failure).
bool hold_memory_reserve();

// Gives the reserve back, once; before a run ends for want of memory.
void release_memory_reserve();

}  // namespace rt
