// zoprant: converts a UTF-8 text file into a single-byte character set
// through the conversion table zoprant.bin in the current directory.
#include <unistd.h>

#include <memory>
#include <new>

#include "app/command_tail.hpp"
#include "app/run_driver.hpp"
#include "rt/channels.hpp"
#include "rt/console.hpp"
#include "rt/terminal.hpp"
#include "rt/termination.hpp"

int main(int argc, char** argv) {
    const rt::ConsoleFlags flags = rt::read_console_flags();
    rt::install_keyboard_hook();
    const std::unique_ptr<rt::ConsoleDevice> device = rt::open_console(flags.stdout_redirected);
    rt::Console console(*device);
    rt::Channels channels;

    rt::RunEnd end;
    try {
        end = app::run_driver(app::command_tail(argc, argv), channels, console);
    } catch (const rt::RunEnd& thrown) {
        end = thrown;
    } catch (const std::bad_alloc&) {
        end = rt::RunEnd{rt::err::out_of_memory, rt::Site{}, rt::status::failed};
    }
    return rt::finish_run(end, channels, *device, flags);
}
