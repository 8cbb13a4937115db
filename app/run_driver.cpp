/*
 * Carries one run from the command tail to an exit status. run_tool sets up the console and the
 * channels and calls run_driver, which works through numbered steps: take the tail apart, copy the
 * input to a working copy, open copy, output and table, run the conversion loop, close and report.
 * A normal end comes back as a value and the others as exceptions; run_tool turns both into one
 * rt::RunEnd and hands it to finish_run. The channels are shared by both functions, so whatever a
 * broken-off run left open can still be closed.
 */
#include "run_driver.hpp"

#include <new>
#include <string>

#include "app/command_tail.hpp"
#include "app/conversion.hpp"
#include "app/sites.hpp"
#include "app/working_copy.hpp"
#include "rt/files/directory_lock.hpp"
#include "rt/files/names.hpp"
#include "rt/keyboard.hpp"
#include "rt/messages.hpp"
#include "rt/termination.hpp"
#include "table/lookup.hpp"

namespace app {


rt::RunEnd run_driver(std::string_view tail, rt::Channels& channels, rt::Console& console, rt::LockState directory,
                      RunReport* report) {
    // A break noticed here is thrown as an rt::RunEnd, so the step that follows the poll does not
    // start.
    const auto poll_keyboard = [&] { rt::poll_keyboard(channels.gather()); };

    poll_keyboard();  // 1
    Argument argument = normalise_tail(tail);
    poll_keyboard();  // 2: the quiet switch is taken by the normalising above

    poll_keyboard();  // 3
    if (!argument.quiet) {
        console.write_line("");
        console.write_line(rt::text::title);
        console.write_line(std::string(rt::text::credit) + std::string(rt::text::version) + std::string(rt::text::version_date));
        console.write_line(rt::text::see_also);
    }

    poll_keyboard();  // 4
    // A second run in this directory meets the first one's lock here, at
    // its first file operation, before it has touched a file.
    rt::check_directory_lock(directory, site::delete_leftover);
    // make_working_copy creates its file with O_EXCL, so a leftover of that name would make it
    // fail.
    rt::delete_if_exists(channels.names(), working_copy_name, site::delete_leftover);

    poll_keyboard();  // 5
    // A tail that is empty or holds only spaces counts as no name and ends the run normally, with
    // its own status.
    if (argument.name.find_first_not_of(' ') == std::string::npos) {
        channels.close_all(site::close_all_no_name);
        console.write_line("");
        console.write_line(rt::text::no_name);
        console.write_line(rt::text::see_documentation);
        poll_keyboard();
        return rt::normal_end(rt::status::no_name);
    }

    poll_keyboard();  // 6
    if (!argument.quiet) console.write_line(std::string(rt::text::file) + argument.name);

    poll_keyboard();  // 7
    // A failed copy does not end the run here: the outcome goes into the report, and the length
    // test in step 8 decides.
    const CopyOutcome copy =
        make_working_copy(copy_source_name(argument.name), copy_source_name(argument.typed), channels.names());
    if (report != nullptr) report->copy = copy;
    // A made copy arrives with its descriptor still open, and the channels take it over under the
    // copy's name.
    if (copy.fd >= 0) channels.keep_made_file(working_copy_name, copy.fd);

    poll_keyboard();  // 8
    channels.open_records(working_copy_name, copy_channel, site::open_copy_records);
    if (channels.length(copy_channel, site::length_records) == 0) {
        console.write_line(rt::text::no_file);
        rt::stop(site::stop_no_file);
    }

    poll_keyboard();  // 9
    // The same channel number is used again, first by records for the length test, then by bytes
    // for the loop.
    channels.close(copy_channel, site::close_copy_records);
    channels.open_byte_access(working_copy_name, copy_channel, site::open_copy_bytes);

    poll_keyboard();  // 10
    channels.open_sequential(output_name, output_channel, site::open_output);

    poll_keyboard();  // 11
    const std::int32_t input_length = channels.length(copy_channel, site::length_bytes);
    // A byte of the output at most for each byte of the copy.
    channels.output_at_most(output_channel, static_cast<std::uint64_t>(input_length));

    poll_keyboard();  // 12
    table::open(channels, table_channel, site::open_table);
    // Set only once the open has returned; after a throw table_opened stays false and main leaves
    // out note_table.
    if (report != nullptr) {
        report->table_opened = true;
        report->table_created = channels.created_file(table_channel);
    }

    poll_keyboard();  // 13
    LoopState state = starting_values(input_length, argument.quiet);

    poll_keyboard();  // 14
    run_conversion(state, channels, console);

    poll_keyboard();  // 15
    if (!argument.quiet) console.write_line(rt::integer_text(state.Zeilen).substr(1) + std::string(rt::text::converted));

    poll_keyboard();  // 16
    channels.close(copy_channel, site::close_copy);
    channels.close(output_channel, site::close_output);
    channels.close_all(site::close_all);

    poll_keyboard();  // 17
    if (!argument.quiet) {
        console.write_text(rt::text::zeilen);
        console.write_integer_line(state.Zeilen);
    }

    poll_keyboard();  // 18
    return rt::normal_end(state.lossy ? rt::status::lossy : rt::status::converted);
}

int run_tool(std::string_view tail, rt::ConsoleDevice& device, const rt::StartUp& start, RunReport* report) {
    rt::Console console(device);
    // The console's bytes and the channels' write-outs go through one gather,
    // which the keyboard poll hands over.
    rt::Names names{working_copy_name, output_name, table::file_name};
    // Declared outside the try block, so the channels outlive a throw and finish_run can still use
    // them.
    rt::Channels channels(device.output(), names);
    rt::RunEnd end;
    try {
        end = run_driver(tail, channels, console, start.directory, report);
    } catch (const rt::RunEnd& thrown) {
        end = thrown;
    } catch (const std::bad_alloc&) {
        end = rt::RunEnd{rt::err::out_of_memory, site::out_of_memory, rt::status::failed};
    }
    return rt::finish_run(end, channels, device, start.console, report != nullptr ? &report->end : nullptr);
}

}  // namespace app
