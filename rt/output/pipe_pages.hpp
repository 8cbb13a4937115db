// A pipe or FIFO as the console: how its pages fill.
//
// A pipe holds its bytes in pages. A write of at most PIPE_BUF bytes goes in
// whole or not at all, and the kernel puts a write's bytes into the tail of
// the last page only where all of the write's part below a page fits there;
// the rest goes into new pages. One-byte writes, as the unbatched tool made
// them, fill every page to its end. So a large write to a pipe that is not
// empty can leave the tail of a page unfilled, and a pipe whose reader
// stopped then holds fewer console bytes than the unbatched tool's would.
// Shaped as here, every write first fills the tail of the last page exactly,
// and the rest fills whole pages: when the reader stops, the pipe holds
// every byte that one-byte writes would have put there.
#pragma once

#include <cstddef>

#include "rt/sys/write_fully.hpp"

namespace rt {

class PipePages {
public:
    // Writes `count` bytes of `bytes` to the pipe at `fd` shaped so, as one
    // write_fully with `options` would write them (what it took, why not all).
    WriteResult write(int fd, const char* bytes, std::size_t count, const WriteOptions& options);

private:
    // Bytes in the pipe's last page since that page began (0: it is full,
    // or there is none). Only the run writes to its console, so after its
    // first write the count is the run's own, except where the reader
    // empties the pipe: an empty pipe begins a new page, and a write asks
    // for that first. Before it, what another writer left (the shell, an
    // earlier command of a pipeline) stands from the start of its page.
    std::size_t tail_fill_ = 0;
    bool known_ = false;
};

}  // namespace rt
