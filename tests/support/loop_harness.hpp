// Runs the tool's conversion loop in-process on real channels in a scratch
// directory, the way the run driver sets it up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/conversion.hpp"
#include "rt/console/stream.hpp"
#include "support/console_capture.hpp"
#include "support/reference_model.hpp"
#include "support/scratch.hpp"

namespace testing_support {

// How the loop ended: its Zeilen, and whether every read went to the file
// (two of the run's files were one).
struct LoopEnd {
    std::int32_t zeilen = 0;
    bool reads_exactly = false;
};

// The loop over zoprant.tmp (`input_bytes` long) into zoprant.out with
// zoprant.bin, in the current directory: the channels opened as the run
// driver opens them, the console on `output`.
inline LoopEnd loop_over_copy(rt::Gather& output, std::size_t input_bytes, bool quiet) {
    rt::StreamDevice device(output);
    rt::Console console(device);
    rt::Names names;
    rt::Channels channels(output, names);
    channels.open_byte_access("zoprant.tmp", app::copy_channel, {});
    channels.open_sequential("zoprant.out", app::output_channel, {});
    channels.open_byte_access("zoprant.bin", app::table_channel, {});
    app::LoopState state = app::starting_values(static_cast<std::int32_t>(input_bytes), quiet);
    app::run_conversion(state, channels, console);
    const bool reads_exactly = channels.reads_exactly();
    channels.close_all({});
    return {state.Zeilen, reads_exactly};
}

// The loop over `input` with `table`, written into `dir`; its console captured.
inline ModelResult run_loop(const ScratchDir& dir, const std::string& input, const std::string& table, bool quiet) {
    dir.write("zoprant.tmp", input);
    dir.write("zoprant.bin", table);
    const InDirectory in(dir.path());
    ModelResult r;
    CapturedConsole captured;
    r.zeilen = loop_over_copy(captured.output(), input.size(), quiet).zeilen;
    r.console = captured.bytes();
    r.output = dir.read("zoprant.out");
    return r;
}

}  // namespace testing_support
