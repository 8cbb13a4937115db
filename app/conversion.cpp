#include "conversion.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "app/sites.hpp"
#include "rt/keyboard.hpp"
#include "table/lookup.hpp"

namespace app {

namespace {

constexpr std::string_view warning_text = "Warnung: Kein ASCII UTF8-Zeichen bei";

bool opens_pair(unsigned byte_value) { return byte_value > table::highest_single; }

// The pair (pending lead, byte value) completed: its table byte, and the
// warning when the table leaves it at 0.
char pair_byte(LoopState& s, unsigned byte_value, rt::Channels& channels, rt::Console& console) {
    s.table_byte = table::look_up(channels, table_channel, s.pending_lead, byte_value, site::read_table);
    if (s.table_byte == '\0') {
        console.write_text(warning_text);
        console.write_number(static_cast<float>(s.pending_lead));
        console.write_number_line(static_cast<float>(byte_value));
    }
    return s.table_byte;
}

void progress(LoopState& s, std::int32_t bytes, rt::Console& console) {
    s.progress_counter = rt::add_checked(s.progress_counter, bytes, site::count_progress);
    if (s.progress_counter > s.progress_interval) {
        if (!s.quiet) console.write_text(".");
        s.progress_counter = 0;
    }
}

// One pass of the loop's steps, for the byte at the next position.
void step(LoopState& s, rt::Channels& channels, rt::Console& console) {
    s.position = rt::add_checked(s.position, 1, site::next_position);
    channels.read_at(copy_channel, s.position, {&s.current_byte, 1}, site::read_copy);
    const auto byte_value = static_cast<unsigned char>(s.current_byte);
    if (opens_pair(s.pending_lead)) {
        pair_byte(s, byte_value, channels, console);
        channels.write(output_channel, {&s.table_byte, 1}, site::write_table_byte);
        s.Zeilen = rt::add_checked(s.Zeilen, 1, site::count_pair);
        s.pending_lead = 0;
    } else if (opens_pair(byte_value)) {
        s.pending_lead = byte_value;
    } else {
        channels.write(output_channel, {&s.current_byte, 1}, site::write_byte);
    }
    progress(s, 1, console);
}

// The same steps for a run of bytes that the read window holds, that ends
// at or before the next progress dot and the end of the input, and whose
// output fits the room left in the output buffer: no write-out, dot or read
// falls inside it, so it can go without a call per byte. Returns false when
// no such run starts here.
bool run(LoopState& s, rt::Channels& channels, rt::Console& console) {
    const std::span<const char> in = channels.window_at(copy_channel, s.position + 1, site::read_copy);
    const std::span<char> room = channels.output_room(output_channel, site::write_byte);
    const std::size_t length = std::min({in.size(), room.size(), static_cast<std::size_t>(s.input_length - s.position),
                                         static_cast<std::size_t>(s.progress_interval + 1 - s.progress_counter)});
    if (length == 0) return false;

    const auto* from = reinterpret_cast<const unsigned char*>(in.data());
    const auto* const end = from + length;
    char* out = room.data();
    std::int32_t pairs = 0;
    unsigned pending = s.pending_lead;
    while (from < end) {
        if (pending == 0) {
            // Plain bytes eight at a time: a block goes out whole, and at its
            // first byte with the high bit set only the bytes before it count.
            // The room holds `length` bytes and `out` never passes `from`, so
            // the eight stored bytes always fit; the ones past a high byte are
            // overwritten by what follows.
            while (end - from >= 8) {
                std::uint64_t eight = 0;
                std::memcpy(&eight, from, 8);
                std::memcpy(out, &eight, 8);
                const std::uint64_t high = eight & 0x8080808080808080u;
                if (high != 0) {
                    const int plain = (std::endian::native == std::endian::little ? std::countr_zero(high)
                                                                                   : std::countl_zero(high)) / 8;
                    from += plain;
                    out += plain;
                    break;
                }
                from += 8;
                out += 8;
            }
            if (from == end) break;
        }
        const unsigned byte_value = *from++;
        if (pending != 0) {
            s.pending_lead = pending;
            *out++ = pair_byte(s, byte_value, channels, console);
            ++pairs;
            pending = 0;
        } else if (opens_pair(byte_value)) {
            pending = byte_value;
        } else {
            *out++ = static_cast<char>(byte_value);
        }
    }
    s.pending_lead = pending;
    s.current_byte = static_cast<char>(end[-1]);
    channels.commit_output(output_channel, static_cast<std::size_t>(out - room.data()));
    const auto steps = static_cast<std::int32_t>(length);
    s.position = rt::add_checked(s.position, steps, site::next_position);
    s.Zeilen = rt::add_checked(s.Zeilen, pairs, site::count_pair);
    progress(s, steps, console);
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
    do {
        // The keyboard poll is a flag test at the start of every run of
        // bytes (at most one output block), so a break takes effect at once.
        rt::poll_keyboard();
        if (!run(s, channels, console)) step(s, channels, console);
    } while (s.position < s.input_length);
}

}  // namespace app
