#include "conversion.hpp"

#include <algorithm>
#include <string_view>

#include "app/run_core.hpp"
#include "app/sites.hpp"
#include "rt/keyboard.hpp"
#include "table/lookup.hpp"

namespace app {

namespace {

constexpr std::string_view warning_text = "Warnung: Kein ASCII UTF8-Zeichen bei";

bool opens_pair(unsigned byte_value) { return byte_value > table::highest_single; }

struct Loop {
    LoopState& s;
    rt::Channels& channels;
    rt::Console& console;
    table::PairEntries entries{};
};

void warn(Loop& l, unsigned lead, unsigned second) {
    l.s.lossy = true;
    l.console.write_text(warning_text);
    l.console.write_number(static_cast<float>(lead));
    l.console.write_number_line(static_cast<float>(second));
}

// The pair (pending lead, byte value) completed: its table byte, and the
// warning when the table leaves it at 0.
char pair_byte(Loop& l, unsigned byte_value) {
    l.s.table_byte = l.entries.look_up(l.channels, table_channel, l.s.pending_lead, byte_value, site::read_table);
    if (l.s.table_byte == '\0') warn(l, l.s.pending_lead, byte_value);
    return l.s.table_byte;
}

void progress(LoopState& s, std::int32_t bytes, rt::Console& console) {
    s.progress_counter = rt::add_checked(s.progress_counter, bytes, site::count_progress);
    if (s.progress_counter > s.progress_interval) {
        if (!s.quiet) console.write_text(".");
        s.progress_counter = 0;
    }
}

// What one byte does in a step: it completes the open pair, whose table
// byte goes out, or opens one, or goes out as it stands; through the
// channel's write, with the code location of that write. True when it
// completed a pair.
bool take_byte(Loop& l, unsigned& pending, unsigned byte_value) {
    if (pending != 0) {
        l.s.pending_lead = pending;
        const char entry = pair_byte(l, byte_value);
        l.channels.write(output_channel, {&entry, 1}, site::write_table_byte);
        pending = 0;
        return true;
    }
    if (opens_pair(byte_value)) {
        pending = byte_value;
        return false;
    }
    const char plain = static_cast<char>(byte_value);
    l.channels.write(output_channel, {&plain, 1}, site::write_byte);
    return false;
}

// One pass of the loop's steps, for the byte at the next position.
void step(Loop& l) {
    LoopState& s = l.s;
    s.position = rt::add_checked(s.position, 1, site::next_position);
    l.channels.read_at(copy_channel, s.position, {&s.current_byte, 1}, site::read_copy);
    if (take_byte(l, s.pending_lead, static_cast<unsigned char>(s.current_byte)))
        s.Zeilen = rt::add_checked(s.Zeilen, 1, site::count_pair);
    progress(s, 1, l.console);
}

// The same steps for the bytes that the read window holds, up to the next
// progress dot and the end of the input, without a call per byte. A byte
// that arrives at a full output buffer goes through the channel's write with
// the code location of its step, so the block it makes due is the block a
// write-out of that step would have written. Returns false when no such run
// starts here.
bool run(Loop& l) {
    LoopState& s = l.s;
    const std::span<const char> in = l.channels.window_at(copy_channel, s.position + 1, site::read_copy);
    const std::size_t length = std::min({in.size(), static_cast<std::size_t>(s.input_length - s.position),
                                         static_cast<std::size_t>(s.progress_interval + 1 - s.progress_counter)});
    if (length == 0) return false;

    RunCore r;
    r.from = reinterpret_cast<const unsigned char*>(in.data());
    r.end = r.from + length;
    r.pending = s.pending_lead;
    const char* entries = l.entries.loaded();
    while (r.from < r.end) {
        const std::span<char> room = l.channels.output_room(output_channel, site::write_byte);
        if (room.empty()) {
            // A copy of the open pair: the run's own state stays in registers.
            unsigned pending = r.pending;
            if (take_byte(l, pending, *r.from++)) ++r.pairs;
            r.pending = pending;
            continue;
        }
        r.out = room.data();
        r.out_end = room.data() + room.size();
        const RunStop stop = convert_run(r, entries);
        // Committed before the warning: a hand-over that the warning causes
        // moves the output buffer.
        l.channels.commit_output(output_channel, static_cast<std::size_t>(r.out - room.data()));
        if (stop == RunStop::unmapped) warn(l, r.lead, r.second);
        // The first lookup reads the table, where a read per lookup would.
        if (stop == RunStop::needs_table) entries = l.entries.load(l.channels, table_channel, site::read_table);
    }
    s.pending_lead = r.pending;
    const auto steps = static_cast<std::int32_t>(length);
    s.position = rt::add_checked(s.position, steps, site::next_position);
    s.Zeilen = rt::add_checked(s.Zeilen, r.pairs, site::count_pair);
    progress(s, steps, l.console);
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

void run_conversion(LoopState& s, rt::Channels& channels, rt::Console& console) {
    if (s.input_length <= 0) return;
    Loop l{s, channels, console};
    do {
        // The keyboard poll, and with it the hand-over, comes at the start of
        // every stretch of runs: up to the next dot, so a reader sees each dot
        // as it is made, or until enough output is held. A break takes effect
        // there, at most a stretch later than a poll per byte would see it.
        rt::poll_keyboard();
        do {
            if (!run(l)) step(l);
        } while (s.position < s.input_length && s.progress_counter != 0 && !channels.hand_over_due());
    } while (s.position < s.input_length);
}

}  // namespace app
