// The moments of a run, delivered one at a time: the console's reader takes
// k bytes and then waits, and while it waits an event comes (a break,
// SIGTERM, SIGHUP, a quit, a stop, a continue, a tick of the give-way
// timer). The built tool meets the moment through the system-call seam, in
// a child process of its own (a stop stops it, a quit ends it); the unbatched
// tool of the test support plays the same moment itself. Both leave a
// console, zoprant.out, zoprant.tmp and an exit status to compare.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "support/events.hpp"
#include "support/outcome.hpp"

namespace testing_support {

// ZOPRANT_LONG_SWEEP=1 (the sweep stage of .ci/run): the sweep's long form.
inline bool long_sweep() { return std::getenv("ZOPRANT_LONG_SWEEP") != nullptr; }

// What the console's reader does. On a pipe (support/pipe_model.hpp, the
// one page of a real pipe) it leaves one-byte writes waiting at console
// byte `console_takes`: a write that does not go in whole waits there with
// what went in, and the event comes; the write returns what went in, or
// fails with EINTR where nothing did. FIONREAD tells what the pipe holds.
struct Moment {
    std::size_t console_takes = 0;
    Event event = Event::terminate;
    // The console is a terminal whose output was paused: the break key waits
    // there until the output goes on (which the reader then lets it do).
    // The built tool writes its stream of glyphs there, a write per byte of
    // the stream, and the reader counts writes.
    bool terminal = false;
};

// The run's files before it starts, and its command tail.
struct RunSetup {
    std::string input;          // brief.txt
    bool table = true;          // CP850 as zoprant.bin, or none at all
    bool quiet = false;
    std::string earlier_output = "an earlier output";  // zoprant.out before the run
};

// The built tool's run at `moment`, in stream mode.
Outcome tool_at(const RunSetup& setup, const Moment& moment);
// The unbatched tool's run at the same moment.
Outcome reference_at(const RunSetup& setup, const Moment& moment);
// Both without any moment: the whole run.
Outcome reference_whole(const RunSetup& setup);

// A disk of `room` bytes for zoprant.out, and for the console's file too
// where `console_on_disk`; the console's file lies elsewhere otherwise.
Outcome tool_with_room(const RunSetup& setup, std::size_t room, bool console_on_disk);
Outcome reference_with_room(const RunSetup& setup, std::size_t room, bool console_on_disk);

}  // namespace testing_support
