#include "app/conversion.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "app/kernels/kernel.hpp"
#include "app/rooms.hpp"
#include "app/sites.hpp"
#include "rt/files/read_window.hpp"
#include "rt/keyboard.hpp"
#include "rt/messages.hpp"
#include "rt/output/output_file.hpp"
#include "table/lookup.hpp"

namespace app {

namespace {

// The loop hands the kernels the read window as their input and the output
// buffer as their room: both must have the memory after them that a vector
// may read or write.
static_assert(slack_bytes <= rt::ReadWindow::slack_bytes && slack_bytes <= rt::OutputFile::slack_bytes);
// The rooms' edges are the output file's write-outs.
static_assert(edge_bytes == rt::OutputFile::block_bytes);

constexpr std::string_view warning_text = rt::text::warning;

// A quiet run shows no dots: its stretch goes on past them, to the first dot
// by which this much is gathered, so that a hand-over is one large write
// where 80 small ones would cost the page cache far more. On ext4, 1 MiB
// written in 80 writes of 13 KiB takes 0.50 ms, in 16 of 64 KiB 0.18 ms; a
// run of German text /q, 64 KiB against a stretch a dot: 1 MiB 1.09 x, 4 MiB
// 1.12 x faster, parity at 64 KiB and from 32 MiB (whose stretches a dot
// apart are larger). A break, a stop or a quit ends a stretch at once, as
// before (hand_over_due). An unbatched run gathers nothing: its stretches
// stay a dot long.
constexpr std::size_t quiet_stretch_bytes = 64 * 1024;

bool opens_pair(unsigned byte_value) { return byte_value > table::highest_single; }

struct Loop {
    LoopState& state;
    rt::Channels& channels;
    rt::Console& console;
    table::PairEntries entries{};
    ConvertSpan convert = convert_span_for_this_machine();
    std::array<Unmapped, 64> unmapped{};  // the pairs one room's calls wrote as 0
    std::array<rt::NumberLine, 64> lines{};  // and their warning lines
};

// The warning of one pair, at its step. False where a break or a quit came
// (while it was written, or before): the next step's keyboard poll ends
// the run, so the step writes nothing more.
bool warn(Loop& loop, unsigned lead, unsigned second) {
    loop.state.lossy = true;
    const rt::NumberLine line{static_cast<unsigned char>(lead), static_cast<unsigned char>(second),
                              loop.channels.output_length(output_channel)};
    loop.console.write_number_lines(warning_text, {&line, 1});
    return !rt::run_ends_at_next_poll();
}

void progress(LoopState& state, std::int32_t bytes, rt::Console& console) {
    state.progress_counter = rt::add_checked(state.progress_counter, bytes, site::count_progress);
    if (state.progress_counter > state.progress_interval) {
        if (!state.quiet) console.write_text(".");
        state.progress_counter = 0;
    }
}

enum class ByteTaken {
    byte,     // a byte of 193 or below went out, or a lead opened a pair
    pair,     // the open pair's table byte went out
    stopped,  // a break or a quit came while its warning was written: the
              // next step's keyboard poll ends the run, so nothing more happens
};

// What one byte does in a step: it completes the open pair, whose table
// byte goes out (after its warning, when the table leaves it at 0), or opens
// one, or goes out as it stands; through the channel's write, with the code
// location of that write.
ByteTaken take_byte(Loop& loop, unsigned& pending, unsigned byte_value) {
    if (pending != 0) {
        loop.state.pending_lead = pending;
        loop.state.table_byte = loop.entries.look_up(loop.channels, table_channel, pending, byte_value, site::read_table);
        if (loop.state.table_byte == '\0' && !warn(loop, pending, byte_value)) return ByteTaken::stopped;
        loop.channels.write(output_channel, {&loop.state.table_byte, 1}, site::write_table_byte);
        pending = 0;
        return ByteTaken::pair;
    }
    if (opens_pair(byte_value)) {
        pending = byte_value;
        return ByteTaken::byte;
    }
    const char plain = static_cast<char>(byte_value);
    loop.channels.write(output_channel, {&plain, 1}, site::write_byte);
    return ByteTaken::byte;
}

// One pass of the loop's steps, for the byte at the next position.
void step(Loop& loop) {
    LoopState& state = loop.state;
    state.position = rt::add_checked(state.position, 1, site::next_position);
    loop.channels.read_at(copy_channel, state.position, {&state.current_byte, 1}, site::read_copy);
    const ByteTaken took = take_byte(loop, state.pending_lead, static_cast<unsigned char>(state.current_byte));
    if (took == ByteTaken::stopped) return;
    if (took == ByteTaken::pair) state.Zeilen = rt::add_checked(state.Zeilen, 1, site::count_pair);
    progress(state, 1, loop.console);
}

// The loop's output for give_room: the output channel, and the console for
// the warnings, each line with the output at its step.
struct RoomOutput {
    Loop& loop;
    std::uint64_t length() const { return loop.channels.output_length(output_channel); }
    std::size_t warn(std::span<const Unmapped> pairs, std::uint64_t at) {
        loop.state.lossy = true;
        for (std::size_t i = 0; i < pairs.size(); ++i) loop.lines[i] = {pairs[i].lead, pairs[i].second, at + pairs[i].at};
        return loop.console.write_number_lines(warning_text, {loop.lines.data(), pairs.size()});
    }
    static bool run_ends() { return rt::run_ends_at_next_poll(); }
    void give(std::size_t count) { loop.channels.commit_output(output_channel, count); }
    void fall_due(rt::Site site) { loop.channels.output_falls_due(output_channel, site); }
};

// The same steps for the bytes that the read window holds, up to the next
// progress dot and the end of the input, without a call per byte: spans of
// the window through the kernel, each into a room of many output blocks
// (rooms.hpp: each full block falls due where its next byte was written).
// A byte that arrives at a full buffer goes through the channel's write
// with the code location of its step, so the write-out it makes due is the
// one a write of that step would have made. Stops early where a hand-over
// is due. Returns false where the window holds nothing from the next
// position on (reads are exact).
bool convert_window(Loop& loop) {
    LoopState& state = loop.state;
    const std::span<const char> in = loop.channels.window_at(copy_channel, state.position + 1, site::read_copy);
    const std::size_t length = std::min({in.size(), static_cast<std::size_t>(state.input_length - state.position),
                                         static_cast<std::size_t>(state.progress_interval + 1 - state.progress_counter)});
    if (length == 0) return false;

    const auto* const start = reinterpret_cast<const unsigned char*>(in.data());
    Span span({start, length}, state.pending_lead, loop.unmapped);
    std::int32_t pairs = 0;
    const char* entries = loop.entries.loaded();
    RoomOutput output{loop};
    while (span.from < span.end) {
        const std::span<char> room = loop.channels.output_room_ahead(output_channel, most_edges + 1, site::write_byte);
        if (room.empty()) {
            unsigned pending = span.pending;
            const ByteTaken took = take_byte(loop, pending, *span.from++);
            if (took == ByteTaken::stopped) return true;
            if (took == ByteTaken::pair) ++pairs;
            span.pending = pending;
            continue;
        }
        span.start_room(room);
        const unsigned pending_before = span.pending;
        const unsigned char* const from_before = span.from;
        const RoomFill fill = fill_room(loop.convert, span, entries);
        const auto produced = static_cast<std::int32_t>(span.out - span.room);
        if (give_room(output, span, fill)) return true;
        // A pair takes two bytes and gives one; a lead left open takes one.
        pairs += static_cast<std::int32_t>(span.from - from_before) - produced + (pending_before != 0) -
                 (span.pending != 0);
        // The first lookup reads the table, where a read per lookup would.
        if (fill.stop == SpanStop::needs_table) entries = loop.entries.load(loop.channels, table_channel, site::read_table);
        if (loop.channels.gather().hand_over_due()) break;
    }
    state.pending_lead = span.pending;
    const auto steps = static_cast<std::int32_t>(span.from - start);
    state.position = rt::add_checked(state.position, steps, site::next_position);
    state.Zeilen = rt::add_checked(state.Zeilen, pairs, site::count_pair);
    progress(state, steps, loop.console);
    return true;
}

}  // namespace

LoopState starting_values(std::int32_t input_length, bool quiet) {
    LoopState state;
    state.input_length = input_length;
    state.progress_interval = rt::add_checked(input_length / 80, 1, site::progress_interval);
    state.quiet = quiet;
    return state;
}

void run_conversion(LoopState& state, rt::Channels& channels, rt::Console& console) {
    if (state.input_length <= 0) return;
    Loop loop{state, channels, console};
    do {
        // The keyboard poll, and with it the hand-over, comes at the start of
        // every stretch: up to the next dot, so a reader sees each dot
        // as it is made (in a quiet run, up to the first dot by which enough
        // is gathered), or until a hand-over is due. A break takes effect
        // there, at most a stretch later than a poll per byte would see it.
        rt::poll_keyboard(channels.gather());
        const auto stretch_ends = [&] {
            const rt::Gather& gather = channels.gather();
            return state.progress_counter == 0 &&
                   (!state.quiet || gather.unbatched() || gather.gathered_at_least(quiet_stretch_bytes));
        };
        do {
            if (!convert_window(loop)) step(loop);
        } while (state.position < state.input_length && !stretch_ends() && !channels.gather().hand_over_due());
    } while (state.position < state.input_length);
}

}  // namespace app
