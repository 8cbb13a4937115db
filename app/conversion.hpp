// The conversion loop: one pass over the working copy, byte by byte.
#pragma once

#include <cstdint>

#include "rt/files/channels.hpp"
#include "rt/console/console.hpp"

namespace app {

inline constexpr int copy_channel = 1;
inline constexpr int output_channel = 2;
inline constexpr int table_channel = 3;

// The loop's run-wide values, given their starting values by the run driver.
struct LoopState {
    std::int32_t input_length = 0;
    std::int32_t position = 0;      // 1-based position of the byte last read
    char current_byte = ' ';
    unsigned pending_lead = 0;      // 0, or the lead byte (194-255) of an open pair
    char table_byte = ' ';
    std::int32_t Zeilen = 0;        // pairs replaced, mapped or not
    std::int32_t progress_interval = 1;
    std::int32_t progress_counter = 0;
    bool quiet = false;
    bool lossy = false;             // a pair went out as the byte 0
};

// The starting values for an input of `input_length` bytes.
LoopState starting_values(std::int32_t input_length, bool quiet);

// Reads positions 1 to the input length from the copy channel, writes each
// byte of 193 or below unchanged to the output channel and each pair that a
// byte above 193 opens as its table byte; warns on the console about pairs
// the table leaves at 0, and draws the progress dots unless quiet.
void run_conversion(LoopState& state, rt::Channels& channels, rt::Console& console);

}  // namespace app
