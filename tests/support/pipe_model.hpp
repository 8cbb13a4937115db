// A console pipe as the kernel fills it, for the seam's model of the
// sweep's moments and for the real pipe that the model is checked against.
//
// The pipe is one page (F_SETPIPE_SZ 4096: one slot). A write's first
// `count % page` bytes go into the tail of the page in the slot where they
// fit there whole, the rest fills fresh pages, one at a time as the slot
// comes free; nothing is split into a tail that is too small, so a write of
// at most a page goes in whole or not at all. A page read only in part
// keeps its slot.
//
// The sweep's moment "the reader leaves one-byte writes waiting at console
// byte k": the pipe holds bytes of an earlier writer when the run starts,
// so that a page ends where one-byte writes of the run would begin the
// next fill at byte k, and its reader takes the whole pipe whenever the
// writer waits, until it has taken its share; then the writer waits for good.
// A header: the unbatched tool is also built on its own.
#pragma once

#include <algorithm>
#include <cstddef>

namespace testing_support {

inline constexpr std::size_t pipe_page = 4096;

// Where the reader stops: the earlier writer's bytes in the pipe at the
// start, and the bytes the reader takes in all (the earlier ones among
// them), so that one-byte writes of the run wait at its byte `console_takes`
// in a pipe of `pipe_pages` pages.
struct PipeReader {
    std::size_t earlier = 0;
    std::size_t takes = 0;
};

inline PipeReader reader_for(std::size_t console_takes, std::size_t pipe_pages = 1) {
    // One-byte writes fill every page to its end before the next one, and
    // the reader takes the whole pipe each time it is full.
    const std::size_t capacity = pipe_pages * pipe_page;
    const std::size_t part = console_takes % capacity;
    if (part == 0 && console_takes > 0) return {0, console_takes - capacity};
    return {capacity - part, console_takes - part};
}

class OnePagePipe {
public:
    explicit OnePagePipe(std::size_t console_takes) {
        const PipeReader reader = reader_for(console_takes);
        in_slot_ = reader.earlier > 0;
        end_ = unread_ = reader.earlier;
        share_ = reader.takes;
    }

    // The bytes of a write of `count` that go in before the writer waits
    // for good; all of them once the reader goes on.
    std::size_t write(std::size_t count) {
        if (goes_on_) return count;
        std::size_t done = 0;
        const std::size_t tail = count % pipe_page;
        if (tail != 0 && in_slot_ && end_ + tail <= pipe_page) {
            end_ += tail;
            unread_ += tail;
            done = tail;
        }
        while (done < count) {
            if (!in_slot_) {
                const std::size_t n = std::min(pipe_page, count - done);
                in_slot_ = true;
                end_ = unread_ = n;
                done += n;
                continue;
            }
            // The writer waits: the reader takes what is there, up to its share.
            if (share_ == 0) return done;
            const std::size_t taken = std::min(unread_, share_);
            share_ -= taken;
            unread_ -= taken;
            if (unread_ > 0) return done;  // read in part: the page keeps its slot
            in_slot_ = false;
        }
        return done;
    }

    // After an event that ends nothing, the reader takes everything.
    void reader_goes_on() { goes_on_ = true; }

    // What FIONREAD tells of the pipe: the bytes in it the reader has not
    // taken (none once the reader takes everything as it comes).
    std::size_t queued() const { return goes_on_ || !in_slot_ ? 0 : unread_; }

private:
    bool in_slot_ = false;
    std::size_t end_ = 0;     // where the page's bytes end in it
    std::size_t unread_ = 0;  // its bytes the reader has not taken
    std::size_t share_ = 0;   // what the reader still takes
    bool goes_on_ = false;
};

}  // namespace testing_support
