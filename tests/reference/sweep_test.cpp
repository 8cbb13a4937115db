// Every moment of a small run, against the unbatched tool of the test
// support. For each byte of the console at which its reader can stop
// taking, each event that can come while the write waits there (a break,
// SIGTERM, SIGHUP, a quit, a stop, a continue, a tick of the give-way timer;
// on a pipe that takes what a real one takes, or on a paused terminal; the
// waiting write failing with EINTR or cut short), and for each room a disk
// can have from none to the whole run's, in blocks as a real disk gives
// them, the console bytes, zoprant.out, zoprant.tmp and the exit status
// are those of the unbatched tool at the same moment.
//
// The test workflow takes the events that end a run at every byte and the
// others at every ninth; ZOPRANT_LONG_SWEEP=1 takes every event at every
// byte, for longer runs too (.ci/run's sweep stage).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "rt/console/cp437.hpp"
#include "support/letters.hpp"
#include "support/sweep.hpp"

namespace {

using namespace testing_support;

struct Sweep {
    const char* name;
    RunSetup setup;
    bool long_form_only = false;
};

std::ostream& operator<<(std::ostream& out, const Sweep& s) { return out << s.name; }

std::string repeated(std::string_view unit, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += unit;
    return text;
}

// The stream's bytes as a terminal shows them: each as its display glyph in
// UTF-8, CR and LF as they stand.
std::string glyphs(const std::string& stream) {
    std::string shown;
    for (const char byte : stream) {
        if (byte == '\r' || byte == '\n') {
            shown += byte;
        } else {
            rt::append_glyph_utf8(static_cast<unsigned char>(byte), shown);
        }
    }
    return shown;
}

struct Kind {
    Event event;
    bool terminal = false;
    int every = 1;  // in the test workflow, at every n-th byte
};

const Kind kinds[] = {
    {.event = Event::interrupt},
    {.event = Event::quit},
    {.event = Event::interrupt, .terminal = true},  // the break waits for the output to go on
    {.event = Event::terminate, .every = 3},
    {.event = Event::hang_up, .every = 3},
    {.event = Event::stop, .every = 9},
    {.event = Event::resume, .every = 9},
    {.event = Event::tick, .every = 9},
};

class Moments : public ::testing::TestWithParam<Sweep> {
protected:
    void SetUp() override {
        if (GetParam().long_form_only && !long_sweep()) GTEST_SKIP() << "a longer run, swept with ZOPRANT_LONG_SWEEP=1 only";
    }
};

TEST_P(Moments, EveryConsoleByteEveryEvent) {
    const RunSetup& setup = GetParam().setup;
    const Outcome whole = reference_whole(setup);
    ASSERT_GT(whole.console.size(), 0u);
    for (std::size_t k = 0; k <= whole.console.size(); ++k) {
        for (const Kind& kind : kinds) {
            if (!long_sweep() && k % static_cast<std::size_t>(kind.every) != 0) continue;
            const Moment moment{k, kind.event, kind.terminal};
            SCOPED_TRACE("the reader takes " + std::to_string(k) + (kind.terminal ? " glyphs" : " bytes") + ", then " +
                         std::string(event_name(kind.event)) + (kind.terminal ? " on a paused terminal" : ""));
            Outcome reference = reference_at(setup, moment);
            if (kind.terminal) reference.console = glyphs(reference.console);
            const Outcome built = tool_at(setup, moment);
            ASSERT_EQ(built, reference) << first_difference(built, reference);
        }
    }
}

TEST_P(Moments, EveryRoomOfTheDisk) {
    const RunSetup& setup = GetParam().setup;
    const Outcome whole = reference_whole(setup);
    ASSERT_TRUE(whole.output.has_value());
    for (const bool console_on_disk : {false, true}) {
        // The seam's disk gives room in blocks of 1 KiB, as a small ext2 or ext4.
        constexpr std::size_t block = 1024;
        const std::size_t all = whole.output->size() + (console_on_disk ? whole.console.size() : 0) + 2 * block;
        for (std::size_t room = 0; room <= all; room += block) {
            SCOPED_TRACE("a disk of " + std::to_string(room / block) + " blocks" + (console_on_disk ? ", the console on it" : ""));
            const Outcome reference = reference_with_room(setup, room, console_on_disk);
            const Outcome built = tool_with_room(setup, room, console_on_disk);
            ASSERT_EQ(built, reference) << first_difference(built, reference);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    SmallRuns, Moments,
    ::testing::Values(
        // Every pair warns (no table), with a dot after every other byte.
        Sweep{.name = "DenseWarnings",
              .setup = RunSetup{.input = repeated("ab\xC5\x91" "cd", 6), .table = false, .quiet = false}},
        Sweep{.name = "DenseWarningsQuiet",
              .setup = RunSetup{.input = repeated("ab\xC5\x91" "cd", 6), .table = false, .quiet = true}},
        // A few pairs among plain text, one of them unmapped in CP850.
        Sweep{.name = "SparsePairs",
              .setup = RunSetup{.input = warning_letter_lines(3, 3), .table = true, .quiet = false}},
        // Warnings at the edge of the first write-out: a pair's byte is the
        // output's 512th, and the next pair's makes the write-out due.
        Sweep{.name = "PairsAtTheBlockEdge",
              .setup = RunSetup{.input = std::string(511, 'x') + "\xC5\x91" "\xC5\x91" + std::string(30, 'y'), .table = false, .quiet = true}},
        // Longer: several write-outs, warnings among them.
        Sweep{.name = "SeveralWriteOuts",
              .setup = RunSetup{.input = warning_letter_lines(60, 4), .table = true, .quiet = false}, .long_form_only = true},
        Sweep{.name = "SeveralWriteOutsQuiet",
              .setup = RunSetup{.input = warning_letter_lines(60, 2), .table = true, .quiet = true}, .long_form_only = true}),
    [](const ::testing::TestParamInfo<Sweep>& p) { return std::string(p.param.name); });

}  // namespace
