// Runs the tool's conversion loop in-process on real channels in a scratch
// directory, the way the run driver sets it up.
#pragma once

#include <string>

#include "app/conversion.hpp"
#include "rt/console/stream.hpp"
#include "support/console_capture.hpp"
#include "support/reference_model.hpp"
#include "support/scratch.hpp"

namespace testing_support {

inline ModelResult run_loop(const ScratchDir& dir, const std::string& input, const std::string& table, bool quiet) {
    dir.write("zoprant.tmp", input);
    dir.write("zoprant.bin", table);
    const InDirectory in(dir.path());
    ModelResult r;
    CapturedConsole captured;
    rt::StreamDevice device(captured.output());
    rt::Console console(device);
    rt::Names names;
    rt::Channels channels(captured.output(), names);
    channels.open_byte_access("zoprant.tmp", app::copy_channel, {});
    channels.open_sequential("zoprant.out", app::output_channel, {});
    channels.open_byte_access("zoprant.bin", app::table_channel, {});
    app::LoopState state = app::starting_values(static_cast<std::int32_t>(input.size()), quiet);
    app::run_conversion(state, channels, console);
    channels.close_all({});
    r.console = captured.bytes();
    r.output = dir.read("zoprant.out");
    r.zeilen = state.Zeilen;
    return r;
}

}  // namespace testing_support
