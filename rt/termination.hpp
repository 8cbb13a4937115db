// The ends of a run: the normal end, the stop, an error, a break. Each one
// writes its notice straight to standard output (outside the console
// writer), closes every channel, shows the key prompt where one is due,
// restores what the run changed and yields the exit status.
#pragma once

#include <string>

#include "rt/base/run_end.hpp"
#include "rt/console/console.hpp"
#include "rt/files/channels.hpp"
#include "rt/files/directory_lock.hpp"
#include "rt/keyboard.hpp"

namespace rt {

// Set once at start: whether standard output and standard input are
// redirected (not a terminal; for standard input also: not in the
// terminal's foreground). The key prompt needs both to be terminals.
struct ConsoleFlags {
    bool stdout_redirected = true;
    bool stdin_redirected = true;
};
ConsoleFlags read_console_flags();

// What a run takes over from its start-up: the console flags and whether
// the run holds its directory (the lock is held by the process, for its life).
struct StartUp {
    StartUp(ConsoleFlags flags = {}, LockState lock = LockState::unlocked) : console(flags), directory(lock) {}
    ConsoleFlags console;
    LockState directory;
};

// The normal end: nothing is written. `exit_status` is 0, 3 when a pair went
// out as the byte 0, or 2 when no file name was given.
RunEnd normal_end(int exit_status = status::converted);

// The stop after "Keine Datei vorhanden!". Does not return.
[[noreturn]] void stop(Site site);

// A start-up failure, before the run driver's first step (not memory
// enough for the run to start): a line end, the message of run-time error
// `number`, a line end, straight to standard output; no key prompt. Returns
// the exit status.
int start_up_failure(int number);

// The bytes of the notice for `end`: none for the normal end, the error
// notice line for an error or the stop (the stop with one more line end
// before it), "*Unterbrochen*" for a break.
std::string notice_bytes(const RunEnd& end);

// The code location of a notice: four hex digits, a colon, four hex digits.
std::string code_location(Site site);

// Writes the notice of `end` on `console` (outside the console writer),
// then runs the end sequence: closes all channels (a failure there writes
// its own notice, replaces the stop code and the closing goes on), the key
// prompt, the restoring of the break handlers and the terminal. Returns the
// process exit status; `final_end`, where given, gets the end the run
// reached (a failed closing replaces the one it began with).
int finish_run(RunEnd end, Channels& channels, ConsoleDevice& console, const ConsoleFlags& flags,
               RunEnd* final_end = nullptr);

}  // namespace rt
