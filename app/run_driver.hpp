// The run driver: owns the run from the command tail to its end.
#pragma once

#include <string_view>

#include "app/working_copy.hpp"
#include "rt/files/channels.hpp"
#include "rt/console/console.hpp"
#include "rt/base/run_end.hpp"
#include "rt/termination.hpp"

namespace app {

inline constexpr std::string_view output_name = "zoprant.out";

// What a run leaves for its caller besides the exit status.
struct RunReport {
    bool table_opened = false;   // the run got as far as opening zoprant.bin
    bool table_created = false;  // zoprant.bin was missing and is now an empty file
    CopyOutcome copy;            // how the working copy went
    rt::RunEnd end;              // the end the run reached (run_tool)
};


// Runs steps 1 to 18 for `tail`. Returns the normal end (a conversion, or no
// file name); every other end (the stop, an error, a break) is thrown as an
// rt::RunEnd. The channels still open at a throw are the caller's to close.
// `directory`: whether another run holds the current directory.
rt::RunEnd run_driver(std::string_view tail, rt::Channels& channels, rt::Console& console,
                      rt::LockState directory = rt::LockState::unlocked, RunReport* report = nullptr);

// A whole run on `device`: the run driver, then whichever end it reached,
// with its notice, the closing of every channel and the key prompt where
// the console flags allow one. Returns the exit status.
int run_tool(std::string_view tail, rt::ConsoleDevice& device, const rt::StartUp& start, RunReport* report = nullptr);

}  // namespace app
