// How a run ends, as the layers below the run driver raise it.
//
// Every failure and every end travels as a RunEnd up to the one place that
// writes its notice and runs the end sequence (termination.hpp). Nothing in
// between catches it: the tool handles no failure itself.
#pragma once

#include <cstdint>

namespace rt {

// The place in the tool's code just after the invocation that raised: the
// second group of the code location in a notice. One number per call site.
struct Site {
    std::uint16_t offset = 0;
};

// Run-time error numbers that the run-time layer raises.
namespace err {
inline constexpr int overflow = 6;
inline constexpr int out_of_memory = 7;
inline constexpr int device_fault = 25;
inline constexpr int bad_channel = 52;
inline constexpr int file_not_found = 53;
inline constexpr int bad_mode = 54;
inline constexpr int already_open = 55;
inline constexpr int device_io = 57;
inline constexpr int disk_full = 61;
inline constexpr int bad_record = 63;
inline constexpr int too_many_files = 67;
inline constexpr int device_unavailable = 68;
inline constexpr int access_denied = 70;
inline constexpr int not_ready = 71;
inline constexpr int medium_error = 72;
inline constexpr int path_access = 75;
inline constexpr int path_not_found = 76;
}  // namespace err

// Stop codes that are not error numbers.
inline constexpr std::uint16_t stop_code_normal = 0;
inline constexpr std::uint16_t stop_code_stop = 0x9006;
inline constexpr std::uint16_t stop_code_break = 0x800D;

// Exit statuses of the ends; a break exits with 128 + its signal.
namespace status {
inline constexpr int converted = 0;
inline constexpr int failed = 1;
inline constexpr int no_name = 2;
// Converted, but at least one pair went out as the byte 0 (the warnings
// said so): the output has lost characters.
inline constexpr int lossy = 3;
}  // namespace status

struct RunEnd {
    std::uint16_t stop_code = stop_code_normal;
    Site site{};
    int exit_status = status::converted;
    // errno as it stood when the error was raised: the system's reason for
    // an error that a failed call raised, and not to be trusted for one that
    // no call raised (a bad channel, the read-only attribute), where it is
    // whatever an earlier call left.
    int system_error = 0;
};

// Raises run-time error `number` at `site`, with errno as it stands (so the
// raise comes right after the failed call, as it does). Does not return.
[[noreturn]] void raise_error(int number, Site site);

// Adds two 32-bit counters; a result outside the signed 32-bit range raises
// error 6 ("Überlauf") at `site`.
inline std::int32_t add_checked(std::int32_t a, std::int32_t b, Site site) {
    std::int32_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) raise_error(err::overflow, site);
    return sum;
}

}  // namespace rt
