#include "rt/termination.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "rt/base/memory_reserve.hpp"
#include "rt/base/signals.hpp"
#include "rt/console/terminal_modes.hpp"
#include "rt/messages.hpp"
#include "rt/sys/sys.hpp"
#include "rt/sys/write_fully.hpp"

namespace rt {
namespace {

// Where the tool's code lies: the first group of every code location.
constexpr unsigned code_segment = 0x1F35;

constexpr std::string_view line_end = "\r\n";

// The closing of all channels in the end sequence is a call site of its own.
constexpr Site end_sequence_site{0x0F12};

}  // namespace

void raise_error(int number, Site site) {
    const int system_error = errno;
    // An end for want of memory has the reserve to end with.
    if (number == err::out_of_memory) release_memory_reserve();
    throw RunEnd{static_cast<std::uint16_t>(number), site, status::failed, system_error};
}

int start_up_failure(int number) {
    // Written in pieces: where memory ran out, not even a line can be made.
    for (const std::string_view piece : {line_end, message_for(static_cast<std::uint16_t>(number)), line_end})
        write_fully(STDOUT_FILENO, piece.data(), piece.size(), WriteOptions{GiveWay::console});
    return status::failed;
}

ConsoleFlags read_console_flags() {
    // A job in the background cannot wait for a key: reading it would stop
    // the job, so its standard input counts as redirected.
    return ConsoleFlags{sys.isatty(STDOUT_FILENO) != 1, !foreground_terminal(STDIN_FILENO)};
}

RunEnd normal_end(int exit_status) { return RunEnd{stop_code_normal, Site{}, exit_status}; }

void stop(Site site) { throw RunEnd{stop_code_stop, site, status::failed}; }

std::string code_location(Site site) {
    char text[10];
    std::snprintf(text, sizeof text, "%04X:%04X", code_segment, static_cast<unsigned>(site.offset));
    return text;
}

std::string notice_bytes(const RunEnd& end) {
    if (end.stop_code == stop_code_normal) return {};
    if (end.stop_code == stop_code_break) return std::string(text::interrupted);
    std::string out;
    if (end.stop_code == stop_code_stop) out += line_end;
    out += line_end;
    out += message_for(end.stop_code);
    out += text::in;
    out += text::line;
    out += text::no_line_number;
    out += text::module;
    out += text::module_name;
    out += text::at_address;
    out += code_location(end.site);
    out += line_end;
    return out;
}

int finish_run(RunEnd end, Channels& channels, ConsoleDevice& console, const ConsoleFlags& flags, RunEnd* final_end) {
    // What was gathered goes out before the notice. A held write-out that
    // fails here failed before this end was reached, so its failure is the
    // end (and its notice follows exactly the console bytes before it).
    try {
        console.output().hand_over();
    } catch (const RunEnd& failure) {
        end = failure;
    }
    // The normal end writes nothing: not even the screen's first use (from
    // the bottom row it would move the text area up).
    if (const std::string notice = notice_bytes(end); !notice.empty()) console.write_direct(notice);
    while (true) {
        try {
            channels.close_all(end_sequence_site);
            break;
        } catch (const RunEnd& failure) {
            // The failed channel is already free, so the closing goes on with the rest.
            end.stop_code = failure.stop_code;
            end.site = failure.site;
            end.exit_status = status::failed;
            end.system_error = failure.system_error;
            console.write_direct(notice_bytes(failure));
        }
    }
    // The key prompt also needs the job still in the terminal's foreground:
    // it may have been moved to the background since the start.
    if (end.stop_code != stop_code_normal && !flags.stdout_redirected && !flags.stdin_redirected &&
        foreground_terminal(STDIN_FILENO)) {
        console.write_direct(line_end);
        console.write_direct(text::key_prompt);
        wait_for_key(STDIN_FILENO);
        console.write_direct(line_end);
    }
    // A quit that came after the last keyboard poll ends the process by it
    // now, its files complete.
    if (quit_pending()) end_by_quit();
    console.restore();
    // A stop or a quit that came while the restore waited for a late answer
    // is served too: the job stops (or ends by the quit) with the terminal
    // already put back.
    serve_stops();
    if (quit_pending()) end_by_quit();
    quiet_signals_for_exit();
    if (final_end != nullptr) *final_end = end;
    const bool converted = end.exit_status == status::converted || end.exit_status == status::lossy;
    if (converted && console.output().console_failed()) return status::failed;
    return end.exit_status;
}

}  // namespace rt
