// zoprant: converts a UTF-8 text file into a single-byte character set
// through the conversion table zoprant.bin in the current directory.
#include <unistd.h>

#include <memory>
#include <new>
#include <string>

#include "app/command_tail.hpp"
#include "app/end_reasons.hpp"
#include "app/run_driver.hpp"
#include "app/usage.hpp"
#include "rt/files/directory_lock.hpp"
#include "rt/files/standard_descriptors.hpp"
#include "rt/base/memory_reserve.hpp"
#include "rt/base/signals.hpp"
#include "rt/console/terminal.hpp"
#include "rt/termination.hpp"

namespace {

int run(int argc, char** argv) {
    if (const auto status = app::answer_option(argc, argv)) return *status;
    const rt::DirectoryLock lock;
    // The handlers come before any change to the terminal: a signal in
    // between would end the run with the terminal changed.
    rt::install_signal_handlers();
    const rt::ConsoleFlags flags = rt::read_console_flags();
    rt::Gather output(STDOUT_FILENO);
    const std::unique_ptr<rt::ConsoleDevice> device = rt::open_console(output, flags.stdout_redirected);
    app::RunReport report;
    const std::string tail = app::command_tail(argc, argv);
    const int status = app::run_tool(tail, *device, rt::StartUp{flags, lock.state()}, &report);
    // After the end, when the terminal is the shell's again.
    if (report.table_opened) app::note_table(report.table_created);
    app::explain_end(tail, report, status, lock.state());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    rt::hold_standard_descriptors();
    // Memory for the end is taken first; where even that is not there, or
    // where memory runs out before the run driver starts, the run ends with
    // the start-up failure, never with an abort.
    if (!rt::hold_memory_reserve()) return rt::start_up_failure(rt::err::out_of_memory);
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return rt::start_up_failure(rt::err::out_of_memory);
    }
}
