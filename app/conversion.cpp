#include "conversion.hpp"

#include <string_view>

#include "app/sites.hpp"
#include "rt/keyboard.hpp"
#include "table/lookup.hpp"

namespace app {

namespace {
constexpr std::string_view warning_text = "Warnung: Kein ASCII UTF8-Zeichen bei";
}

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
        // The keyboard poll is a flag test; one per byte lets a break end the
        // run between two bytes, as DOS did between two steps.
        rt::poll_keyboard();
        s.position = rt::add_checked(s.position, 1, site::next_position);
        channels.read_at(copy_channel, s.position, {&s.current_byte, 1}, site::read_copy);
        const auto byte_value = static_cast<unsigned char>(s.current_byte);
        if (s.pending_lead > table::highest_single) {
            s.table_byte = table::look_up(channels, table_channel, s.pending_lead, byte_value, site::read_table);
            if (s.table_byte == '\0') {
                console.write_text(warning_text);
                console.write_number(static_cast<float>(s.pending_lead));
                console.write_number_line(static_cast<float>(byte_value));
            }
            channels.write(output_channel, {&s.table_byte, 1}, site::write_table_byte);
            s.Zeilen = rt::add_checked(s.Zeilen, 1, site::count_pair);
            s.pending_lead = 0;
        } else if (byte_value > table::highest_single) {
            s.pending_lead = byte_value;
        } else {
            channels.write(output_channel, {&s.current_byte, 1}, site::write_byte);
        }
        s.progress_counter = rt::add_checked(s.progress_counter, 1, site::count_progress);
        if (s.progress_counter > s.progress_interval) {
            if (!s.quiet) console.write_text(".");
            s.progress_counter = 0;
        }
    } while (s.position < s.input_length);
}

}  // namespace app
