// Every moment of a real pipe, against the unbatched tool: standard output
// a pipe of one page whose reader stops where one-byte writes of the run
// would wait at its k-th console byte, for every k, then a break, SIGTERM,
// SIGHUP, a quit or a stop. The built zoprant and the unbatched tool of
// the test support, each run as a user runs it on the same real pipe, leave
// the same console bytes in the pipe, zoprant.out, zoprant.tmp and exit
// status. On the real pipe a write of at most a page goes in whole or not
// at all, and no write is split into the tail of the page before it, so a
// tool that gathers its console must still leave every byte there that
// one-byte writes leave. And with a real timer ticking through the whole
// run, interrupting the write while it waits for the reader, the run is
// the run without it.
//
// The unbatched tool on the real pipe is the unbatched tool of the seam's
// model at the same moment: the model's pipe takes what the real one takes.
//
// A moment costs the built tool's give-way, up to 200 ms for each event
// that ends the run. The test workflow takes six k of each run whose
// console passes a page; ZOPRANT_LONG_SWEEP=1 takes every 23rd to 41st k of
// them, every 11th k of a longer run (an input of 80 KiB: the kernels'
// whole-block loop and several block edges in one call), and every 2999th
// of one whose console is 350 KB: some 1,100 k, 5,500 moments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/letters.hpp"
#include "support/outcome.hpp"
#include "support/pipe_model.hpp"
#include "support/real_objects.hpp"
#include "support/sweep.hpp"

namespace {

using namespace testing_support;

struct Run {
    const char* name;
    RunSetup setup;
    std::size_t stride = 1;       // in the test workflow: every stride-th k
    std::size_t long_stride = 1;  // with ZOPRANT_LONG_SWEEP=1
    bool long_form_only = false;
};

std::ostream& operator<<(std::ostream& out, const Run& r) { return out << r.name; }

const Run runs[] = {
    // Dense warnings, the console ten times the output: the console fills
    // the pipe while write-outs are held.
    {.name = "DenseWarnings",
     .setup = RunSetup{.input = repeated_to("ab\xC5\x91" "cd", 600), .table = false, .quiet = false},
     .stride = 853, .long_stride = 23},
    {.name = "DenseWarningsQuiet",
     .setup = RunSetup{.input = repeated_to("ab\xC5\x91" "cd", 900), .table = false, .quiet = true},
     .stride = 1201, .long_stride = 31},
    {.name = "SparseWarnings",
     .setup = RunSetup{.input = warning_letter(24 * 1024, 3), .table = true, .quiet = false},
     .stride = 1657, .long_stride = 41},
    // Longer: the kernels' whole-block loop, several block edges in a call.
    {.name = "LongSparse",
     .setup = RunSetup{.input = warning_letter(80 * 1024, 40), .table = true, .quiet = false},
     .stride = 1, .long_stride = 11, .long_form_only = true},
    {.name = "LongDense",
     .setup = RunSetup{.input = repeated_to("ab\xC5\x91" "cdefgh", 72 * 1024), .table = false, .quiet = true},
     .stride = 1, .long_stride = 2999, .long_form_only = true},
};

const Event events[] = {Event::interrupt, Event::terminate, Event::hang_up, Event::quit, Event::stop};

class RealPipe : public ::testing::TestWithParam<Run> {
protected:
    void SetUp() override {
        if (GetParam().long_form_only && !long_sweep()) GTEST_SKIP() << "a longer run, swept with ZOPRANT_LONG_SWEEP=1 only";
        if (programs_wrapped()) GTEST_SKIP() << "the moments of the real objects are the tool's, not valgrind's: the other builds sweep them";
    }
    std::size_t stride() const { return long_sweep() ? GetParam().long_stride : GetParam().stride; }
};

TEST_P(RealPipe, EveryByteEveryEvent) {
    const RunSetup& setup = GetParam().setup;
    const Outcome whole = reference_whole(setup);
    ASSERT_GT(whole.console.size(), 0u);
    for (std::size_t k = 0; k <= whole.console.size(); k += stride()) {
        for (const Event event : events) {
            SCOPED_TRACE("the reader leaves the run at console byte " + std::to_string(k) + ", then " +
                         std::string(event_name(event)));
            const Outcome reference = on_real_pipe(Program::unbatched, setup, k, event);
            const Outcome built = on_real_pipe(Program::built, setup, k, event);
            ASSERT_EQ(built, reference) << first_difference(built, reference);
        }
    }
}

TEST_P(RealPipe, ARealTimerTickingThroughTheRun) {
    const RunSetup& setup = GetParam().setup;
    const Outcome whole = reference_whole(setup);
    // Fewer moments: each one waits a while at the full pipe.
    for (std::size_t k = 0; k <= whole.console.size(); k += 4 * stride() + 101) {
        SCOPED_TRACE("the run waits at console byte " + std::to_string(k) + " while the timer ticks");
        const Outcome built = ticking_on_real_pipe(Program::built, setup, k);
        ASSERT_EQ(built, whole) << first_difference(built, whole);
    }
}

// The unbatched tool on the real pipe and the seam's model of it agree: the
// model's reader, its pipe and its events are the real ones.
TEST_P(RealPipe, TheModelIsTheRealPipe) {
    const RunSetup& setup = GetParam().setup;
    const Outcome whole = reference_whole(setup);
    for (std::size_t k = 0; k <= whole.console.size(); k += 4 * stride() + 17) {
        for (const Event event : events) {
            SCOPED_TRACE("console byte " + std::to_string(k) + ", then " + std::string(event_name(event)));
            const Outcome real = on_real_pipe(Program::unbatched, setup, k, event);
            const Outcome model = reference_at(setup, Moment{k, event});
            ASSERT_EQ(real, model) << first_difference(real, model);
        }
        const Outcome ticking = ticking_on_real_pipe(Program::unbatched, setup, k);
        ASSERT_EQ(ticking, whole) << first_difference(ticking, whole);
    }
}

// The seam's pipe takes what a real pipe of one page takes: writes of every
// size across the page's tail and the reader's share, one by one, the
// reader taking the pipe whenever a write would wait.
TEST(OnePagePipe, TakesWhatTheRealPipeTakes) {
    const std::size_t sizes[] = {1, 2, 7, 100, 1000, 2047, 4095, 4096, 4097, 5000, 8191, 8192, 9000, 20000};
    unsigned seed = 11;
    const auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return seed >> 16;
    };
    for (int trial = 0; trial < 400; ++trial) {
        const std::size_t k = next() % 20000;
        int ends[2] = {-1, -1};
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        ASSERT_EQ(fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(pipe_page)), static_cast<int>(pipe_page));
        const PipeReader reader = reader_for(k);
        const std::string earlier(reader.earlier, '#');
        ASSERT_EQ(write(ends[1], earlier.data(), earlier.size()), static_cast<ssize_t>(earlier.size()));
        fcntl(ends[1], F_SETFL, O_NONBLOCK);
        OnePagePipe model(k);
        std::size_t taken = 0;
        std::string asked;
        std::string real_took;
        std::string model_took;
        for (bool waits = false; !waits;) {
            const std::size_t size = sizes[next() % std::size(sizes)];
            const std::string bytes(size, 'x');
            std::size_t went = 0;
            while (went < size) {
                const ssize_t n = write(ends[1], bytes.data() + went, size - went);
                if (n > 0) {
                    went += static_cast<std::size_t>(n);
                    continue;
                }
                // It would wait: the reader takes the pipe, up to its share.
                int queued = 0;
                ioctl(ends[0], FIONREAD, &queued);
                const std::size_t take = std::min(static_cast<std::size_t>(queued), reader.takes - taken);
                if (take == 0) break;
                std::string into(take, '\0');
                ASSERT_EQ(read(ends[0], into.data(), take), static_cast<ssize_t>(take));
                taken += take;
            }
            waits = went < size;
            asked += " " + std::to_string(size);
            real_took += " " + std::to_string(went);
            model_took += " " + std::to_string(model.write(size));
        }
        close(ends[0]);
        close(ends[1]);
        EXPECT_TRUE(model_took == real_took) << "one-byte writes wait at " << k << "; writes of" << asked
                                             << ": the real pipe took" << real_took << ", the model" << model_took;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, RealPipe, ::testing::ValuesIn(runs),
                         [](const ::testing::TestParamInfo<Run>& p) { return std::string(p.param.name); });

}  // namespace
