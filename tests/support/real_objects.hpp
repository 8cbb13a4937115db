// The sweep's moments on the kernel's real objects: the built zoprant and
// the unbatched tool of the test support, each run as a user runs it, with
// standard output a real pipe whose reader stops, or with its files on a
// real disk that fills. On these objects the unbatched tool's one-byte
// console writes and 512-byte write-outs are the truth.
//
// The pipe is one page (F_SETPIPE_SZ 4096, unless a test asks for more), so one slot: a write of at most
// a page goes in whole or waits, a longer one goes in page by page, and no
// write is split into the tail of the page in the slot. A moment is where
// the reader leaves one-byte writes blocked: after `console_takes` bytes of
// the run. The pipe holds bytes of an earlier writer when the run starts
// (so that the page ends there), and its reader takes whole pages whenever
// the pipe is full and the writer waits, the last read as much as is left
// of its share; then the run waits for good, and the event comes.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "support/events.hpp"
#include "support/loop_disk.hpp"
#include "support/outcome.hpp"
#include "support/pipe_model.hpp"
#include "support/scratch.hpp"
#include "support/sweep.hpp"

namespace testing_support {

// Which program meets the moment.
enum class Program { built, unbatched };

// `program` with standard output such a pipe, started on `setup` in a
// fresh directory; when the run waits for good, `event` comes. An event
// that ends nothing (a stop, a continue) is followed by a reader that takes
// everything. The console is what the run wrote to the pipe.
// A pipe of `pipe_pages` pages (16 is a pipe's default) fills the same way.
Outcome on_real_pipe(Program program, const RunSetup& setup, std::size_t console_takes, Event event,
                     std::size_t pipe_pages = 1);

// The same in a child process of the test, with a real timer ticking every
// millisecond from the start (a signal of the test's own, caught, no
// restart): each tick interrupts the waiting write for real. The reader
// takes everything once the run has waited there a while.
Outcome ticking_on_real_pipe(Program program, const RunSetup& setup, std::size_t console_takes);

// The same in a child process of the test that runs `before_run` first
// (it may change what the run's calls get), the event as on_real_pipe has
// it (a tick: the reader goes on after a while).
Outcome in_process_on_real_pipe(Program program, const RunSetup& setup, std::size_t console_takes, Event event,
                                void (*before_run)());

// How long the run took to end after the ending event, at the last moment
// that had one.
std::chrono::milliseconds last_ending_took();

// brief.txt in a directory off the disks: its name is in the console's
// bytes, the same for every run compared.
class InputOutside {
public:
    explicit InputOutside(const std::string& input);
    const std::string& path() const { return path_; }
    std::string console_path() const { return dir_.file("console"); }

private:
    ScratchDir dir_;
    std::string path_;
};

// `program` in a fresh directory of `disk` left with `free_blocks` blocks
// (zoprant.bin and the earlier zoprant.out already on it; LoopDisk::all:
// every block), the console a file on the same disk or off it.
Outcome on_real_disk(Program program, const RunSetup& setup, const InputOutside& input, LoopDisk& disk,
                     std::size_t free_blocks, bool console_on_disk);

// The unbatched tool and the built zoprant on the same disk: each on its
// own copy of the disk as set up (ext2 and ext4, where which blocks are
// free can matter), or on a tmpfs set up again the same way.
struct Compared {
    Outcome reference;
    Outcome built;
};
Compared on_same_real_disk(const RunSetup& setup, const InputOutside& input, LoopDisk& disk, std::size_t free_blocks,
                           bool console_on_disk);

}  // namespace testing_support
