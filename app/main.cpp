// zoprant: converts a UTF-8 text file into a single-byte character set
// through the conversion table zoprant.bin in the current directory.
#include <memory>

#include "app/command_tail.hpp"
#include "app/run_driver.hpp"
#include "rt/directory_lock.hpp"
#include "rt/keyboard.hpp"
#include "rt/terminal.hpp"
#include "rt/termination.hpp"

int main(int argc, char** argv) {
    rt::lock_current_directory();
    const rt::ConsoleFlags flags = rt::read_console_flags();
    rt::install_keyboard_hook();
    const std::unique_ptr<rt::ConsoleDevice> device = rt::open_console(flags.stdout_redirected);
    return app::run_tool(app::command_tail(argc, argv), *device, flags);
}
