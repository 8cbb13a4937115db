// The call sites of the tool's code that can raise a run-time error: the
// second group of the code location in a notice. Each number names one
// place, so a notice tells which step failed.
#pragma once

#include "rt/base/run_end.hpp"

namespace app::site {
inline constexpr rt::Site delete_leftover{0x0049};
inline constexpr rt::Site close_all_no_name{0x0061};
inline constexpr rt::Site open_copy_records{0x00B4};
inline constexpr rt::Site length_records{0x00C0};
inline constexpr rt::Site stop_no_file{0x00E5};
inline constexpr rt::Site close_copy_records{0x00F1};
inline constexpr rt::Site open_copy_bytes{0x0103};
inline constexpr rt::Site open_output{0x0115};
inline constexpr rt::Site length_bytes{0x0121};
inline constexpr rt::Site open_table{0x0133};
inline constexpr rt::Site progress_interval{0x0147};
inline constexpr rt::Site next_position{0x0170};
inline constexpr rt::Site read_copy{0x0186};
inline constexpr rt::Site read_table{0x01B0};
inline constexpr rt::Site write_table_byte{0x01F2};
inline constexpr rt::Site count_pair{0x0203};
inline constexpr rt::Site write_byte{0x0231};
inline constexpr rt::Site count_progress{0x0244};
inline constexpr rt::Site close_copy{0x02A6};
inline constexpr rt::Site close_output{0x02B2};
inline constexpr rt::Site close_all{0x02BC};
// No memory left for what a step needed (the run's own memory, not a
// channel's, which its open reports).
inline constexpr rt::Site out_of_memory{0x02C8};
}  // namespace app::site
