// The write-outs of a channel open for sequential writing: the output
// buffer of 512 bytes, the blocks held back until the hand-over, and the
// failure of a write-out as the unbatched tool would have met it.
#include <cerrno>

#include "rt/files/channels.hpp"
#include "rt/console/console.hpp"
#include "rt/sys/errno_map.hpp"
#include "rt/sys/sys.hpp"
#include "rt/sys/write_fully.hpp"

namespace rt {

void Channels::write_slow(int number, std::string_view text, Site site) {
    Channel* ch = slot(number);
    if (ch == nullptr) raise_error(err::bad_channel, site);
    if (text.empty()) return;
    if (ch->mode != ChannelMode::sequential) raise_error(err::bad_mode, site);
    while (!text.empty()) {
        if (ch->fill == block_bytes) block_due(number, *ch, site);
        const std::size_t take = std::min(block_bytes - ch->fill, text.size());
        std::memcpy(output_buffer(*ch) + ch->fill, text.data(), take);
        ch->fill += take;
        text.remove_prefix(take);
    }
}

void Channels::block_due(int number, Channel& ch, Site site) {
    // Only one channel holds blocks at a time, so blocks reach their files
    // in the order in which they fell due.
    if (holding_ != 0 && holding_ != number) hand_over();
    ch.dues[ch.held] = Due{site, console_ != nullptr ? console_->mark() : 0};
    ++ch.held;
    holding_ = number;
    ch.fill = 0;
    if (ch.held == ch.hold_limit) write_held(number, ch, nullptr);
}

void Channels::write_held(int number, Channel& ch, const Site* closing) {
    std::size_t blocks = ch.held;
    std::size_t bytes = ch.held * block_bytes;
    if (closing != nullptr) {
        // Closing writes the output buffer out as one more block.
        ch.dues[ch.held] = Due{*closing, console_ != nullptr ? console_->mark() : 0};
        ++blocks;
        bytes += ch.fill;
    }
    if (blocks == 0) return;

    std::size_t first = 0;
    while (first < blocks) {
        // Blocks with no console byte between them go out in one write; when
        // the console competes for the disk, its bytes go out in between.
        std::size_t last = blocks;
        if (ch.ordered) {
            console_->let_out(ch.dues[first].console_mark);
            last = first + 1;
            while (last < blocks && ch.dues[last].console_mark == ch.dues[first].console_mark) ++last;
        }
        if (ch.truncation_pending) {
            // The first write-out cuts the file; until then it keeps its contents.
            ch.truncation_pending = false;
            int rc = 0;
            do {
                rc = sys.ftruncate(ch.fd, 0);
            } while (rc != 0 && errno == EINTR);
            if (rc != 0) fail_held(number, ch, first, run_error_for(errno, FileOp::io));
        }
        const std::size_t from = first * block_bytes;
        const std::size_t to = std::min(last * block_bytes, bytes);
        const WriteResult r = write_fully(ch.fd, ch.buffer.get() + from, to - from);
        // At a full disk the file keeps every byte that fitted; the block
        // that did not fit is the write-out that failed.
        if (r.error != 0)
            fail_held(number, ch, std::min(first + r.written / block_bytes, blocks - 1),
                      run_error_for(r.error, FileOp::io));
        first = last;
    }
    // The output buffer follows the held blocks; it moves to the front.
    if (closing == nullptr && ch.fill > 0) std::memmove(ch.buffer.get(), output_buffer(ch), ch.fill);
    ch.held = 0;
    if (holding_ == number) holding_ = 0;
}

void Channels::fail_held(int number, Channel& ch, std::size_t block, int error_number) {
    const Due due = ch.dues[block];
    if (console_ != nullptr) {
        console_->let_out(due.console_mark);
        console_->drop_gathered();
    }
    fail_and_free(number, error_number, due.site);
}

void Channels::fail_and_free(int number, int error_number, Site site) {
    auto& entry = table_[static_cast<std::size_t>(number)];
    sys.close(entry->fd);
    entry.reset();
    if (holding_ == number) holding_ = 0;
    raise_error(error_number, site);
}

void Channels::hand_over() {
    // A channel that holds blocks is open: a failure or a close frees it only
    // after it has given `holding_` up.
    if (holding_ != 0) write_held(holding_, *slot(holding_), nullptr);
    if (console_ != nullptr) console_->let_out_all();
}

bool Channels::hand_over_due() const {
    const Channel* ch = holding_ != 0 ? slot(holding_) : nullptr;
    if (ch != nullptr && ch->held >= hand_over_blocks) return true;
    return console_ != nullptr && console_->held_bytes() >= StreamDevice::gather_bytes;
}

void Channels::close(int number, Site site) {
    Channel* ch = slot(number);
    if (ch == nullptr) return;
    if (ch->mode == ChannelMode::sequential) {
        if (holding_ != 0 && holding_ != number) hand_over();
        write_held(number, *ch, &site);
    }
    const int fd = ch->fd;
    table_[static_cast<std::size_t>(number)].reset();
    if (sys.close(fd) != 0 && errno != EINTR) raise_error(run_error_for(errno, FileOp::io), site);
}

}  // namespace rt
