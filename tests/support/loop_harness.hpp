// Runs the tool's conversion loop in-process on real channels in a scratch
// directory, the way the run driver sets it up.
#pragma once

#include <string>

#include "app/conversion.hpp"
#include "rt/console/stream.hpp"
#include "support/reference_model.hpp"
#include "support/scratch.hpp"

namespace testing_support {

inline ModelResult run_loop(const ScratchDir& dir, const std::string& input, const std::string& table, bool quiet) {
    dir.write("zoprant.tmp", input);
    dir.write("zoprant.bin", table);
    const InDirectory in(dir.path());
    ModelResult r;
    rt::StreamDevice device(-1, &r.console);
    rt::Console console(device);
    rt::Channels channels(device.output());
    channels.open_byte_access("zoprant.tmp", app::copy_channel, {});
    channels.open_sequential("zoprant.out", app::output_channel, {});
    channels.open_byte_access("zoprant.bin", app::table_channel, {});
    app::LoopState state = app::starting_values(static_cast<std::int32_t>(input.size()), quiet);
    app::run_conversion(state, channels, console);
    channels.close_all({});
    device.let_out_all();
    r.output = dir.read("zoprant.out");
    r.zeilen = state.Zeilen;
    return r;
}

}  // namespace testing_support
