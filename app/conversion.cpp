#include "app/conversion.hpp"

#include <algorithm>
#include <array>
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
    ConvertRun convert = convert_run_for_this_machine();
    std::array<Unmapped, 64> unmapped{};  // the pairs one kernel call wrote as 0
};

void warn(Loop& l, unsigned lead, unsigned second) {
    l.s.lossy = true;
    l.console.write_text_numbers_line(warning_text, lead, second);
}

void progress(LoopState& s, std::int32_t bytes, rt::Console& console) {
    s.progress_counter = rt::add_checked(s.progress_counter, bytes, site::count_progress);
    if (s.progress_counter > s.progress_interval) {
        if (!s.quiet) console.write_text(".");
        s.progress_counter = 0;
    }
}

// What one byte does in a step: it completes the open pair, whose table
// byte goes out (after its warning, when the table leaves it at 0), or opens
// one, or goes out as it stands; through the channel's write, with the code
// location of that write. True when it completed a pair.
bool take_byte(Loop& l, unsigned& pending, unsigned byte_value) {
    if (pending != 0) {
        l.s.pending_lead = pending;
        l.s.table_byte = l.entries.look_up(l.channels, table_channel, pending, byte_value, site::read_table);
        if (l.s.table_byte == '\0') warn(l, pending, byte_value);
        l.channels.write(output_channel, {&l.s.table_byte, 1}, site::write_table_byte);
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

// The output that a kernel put into the room, given to the channel with
// each warning in its place: after the output of the steps before its pair.
std::int32_t commit_with_warnings(Loop& l, const RunCore& r) {
    std::size_t committed = 0;
    for (std::size_t i = 0; i < r.unmapped_count; ++i) {
        const Unmapped& u = r.unmapped[i];
        l.channels.commit_output(output_channel, u.at - committed);
        committed = u.at;
        warn(l, u.lead, u.second);
    }
    const auto produced = static_cast<std::size_t>(r.out - r.room);
    l.channels.commit_output(output_channel, produced - committed);
    return static_cast<std::int32_t>(produced);
}

// The same steps for the bytes that the read window holds, up to the next
// progress dot and the end of the input, without a call per byte. The room
// is the rest of one output buffer: a byte that arrives at a full buffer
// goes through the channel's write with the code location of its step, so
// the write-out it makes due is the one a write of that step would have
// made. Stops early where a hand-over is due. Returns false when no such run
// starts here.
bool run(Loop& l) {
    LoopState& s = l.s;
    const std::span<const char> in = l.channels.window_at(copy_channel, s.position + 1, site::read_copy);
    const std::size_t length = std::min({in.size(), static_cast<std::size_t>(s.input_length - s.position),
                                         static_cast<std::size_t>(s.progress_interval + 1 - s.progress_counter)});
    if (length == 0) return false;

    RunCore r;
    const auto* const start = reinterpret_cast<const unsigned char*>(in.data());
    r.from = start;
    r.end = start + length;
    r.pending = s.pending_lead;
    r.unmapped = l.unmapped.data();
    r.unmapped_room = l.unmapped.size();
    std::int32_t pairs = 0;
    const char* entries = l.entries.loaded();
    while (r.from < r.end) {
        const std::span<char> room = l.channels.output_room(output_channel, site::write_byte);
        if (room.empty()) {
            unsigned pending = r.pending;
            if (take_byte(l, pending, *r.from++)) ++pairs;
            r.pending = pending;
            continue;
        }
        r.room = r.out = room.data();
        r.out_end = room.data() + room.size();
        r.unmapped_count = 0;
        const unsigned pending_before = r.pending;
        const unsigned char* const from_before = r.from;
        const RunStop stop = l.convert(r, entries);
        const std::int32_t produced = commit_with_warnings(l, r);
        // A pair takes two bytes and gives one; a lead left open takes one.
        pairs += static_cast<std::int32_t>(r.from - from_before) - produced + (pending_before != 0) - (r.pending != 0);
        // The first lookup reads the table, where a read per lookup would.
        if (stop == RunStop::needs_table) entries = l.entries.load(l.channels, table_channel, site::read_table);
        if (l.channels.output().hand_over_due()) break;
    }
    s.pending_lead = r.pending;
    const auto steps = static_cast<std::int32_t>(r.from - start);
    s.position = rt::add_checked(s.position, steps, site::next_position);
    s.Zeilen = rt::add_checked(s.Zeilen, pairs, site::count_pair);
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
        // as it is made, or until a hand-over is due. A break takes effect
        // there, at most a stretch later than a poll per byte would see it.
        rt::poll_keyboard();
        do {
            if (!run(l)) step(l);
        } while (s.position < s.input_length && s.progress_counter != 0 && !channels.output().hand_over_due());
    } while (s.position < s.input_length);
}

}  // namespace app
