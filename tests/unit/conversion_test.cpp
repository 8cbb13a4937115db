// The conversion loop against a plain model of it, over inputs and tables
// that make every path meet every edge: pairs across runs and blocks, dots
// between a lead byte and its second byte, warnings among the dots, short
// and empty tables. And where the loop hands over: at every dot, or, in a
// quiet run, in large writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <random>

#include "support/fault_injection.hpp"
#include "support/letters.hpp"
#include "support/loop_harness.hpp"
#include "support/run_binary.hpp"

namespace {

using namespace testing_support;

std::string random_bytes(std::mt19937& random, std::size_t length, int high_percent) {
    std::string s(length, '\0');
    for (char& c : s) {
        const bool high = static_cast<int>(random() % 100) < high_percent;
        c = static_cast<char>(high ? 0xC0 + random() % 64 : random() % 0xC0);
    }
    return s;
}

std::string random_table(std::mt19937& random) {
    const std::size_t sizes[] = {0, 100, 50083, 50084, 65534, 65535, 70000};
    std::string table(sizes[random() % std::size(sizes)], '\0');
    const int zero_percent = static_cast<int>(random() % 100);
    for (char& c : table)
        if (static_cast<int>(random() % 100) >= zero_percent) c = static_cast<char>(1 + random() % 255);
    return table;
}

TEST(ConversionLoop, MatchesThePlainModel) {
    std::mt19937 random(20061);
    ScratchDir dir;
    for (int i = 0; i < 400; ++i) {
        const std::size_t lengths[] = {1, 2, 7, 8, 9, 81, 160, 511, 512, 513, 1000, 4097};
        const std::size_t length = i % 20 == 0 ? 1 + random() % 150'000 : lengths[random() % std::size(lengths)];
        const std::string input = random_bytes(random, length, static_cast<int>(random() % 60));
        const std::string table = random_table(random);
        const bool quiet = random() % 4 == 0;
        SCOPED_TRACE("case " + std::to_string(i) + ", " + std::to_string(length) + " bytes, table " +
                     std::to_string(table.size()));
        const ModelResult expected = model_conversion(input, table, quiet);
        const ModelResult got = run_loop(dir, input, table, quiet);
        ASSERT_EQ(got.zeilen, expected.zeilen);
        ASSERT_EQ(got.output, expected.output);
        ASSERT_EQ(got.console, expected.console);
    }
}

TEST(ConversionLoop, GermanTextAroundEveryRunBoundary) {
    // Umlauts at every offset of an 8-byte block and of a write-out.
    ScratchDir dir;
    std::string table(65535, '\x01');
    for (std::size_t shift = 0; shift < 24; ++shift) {
        std::string input(shift, 'a');
        while (input.size() < 3000) input += "Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen\r\n";
        input += "\xC3";  // a lead byte at the very end is dropped
        const ModelResult expected = model_conversion(input, table, false);
        const ModelResult got = run_loop(dir, input, table, false);
        ASSERT_EQ(got.output, expected.output) << shift;
        ASSERT_EQ(got.console, expected.console) << shift;
    }
}

TEST(ConversionLoop, AQuietRunHandsOverInLargeWritesARunWithDotsAtEveryDot) {
    // A megabyte with a warning every third line, the console on /dev/null
    // (it takes no room, so the order of a hand-over is free): each dot's
    // stretch holds some 25 write-outs.
    const std::string input = warning_letter(1 << 20, 3);
    const std::string table = read_file(table_path("cp850.bin"));
    for (const bool quiet : {true, false}) {
        SCOPED_TRACE(quiet ? "quiet" : "with dots");
        ScratchDir dir;
        std::ptrdiff_t writes_to_output = 0;
        dir.write("zoprant.tmp", input);
        dir.write("zoprant.bin", table);
        {
            const InDirectory in(dir.path());
            const int console_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
            ASSERT_GE(console_fd, 0);
            // Writes traced through the seam, none made to fail.
            const InjectFault traced(Fault{.call = Call::write, .nth = 0});
            {
                rt::Gather output(console_fd);
                loop_over_copy(output, input.size(), quiet);
            }
            writes_to_output = std::count_if(InjectFault::trace().begin(), InjectFault::trace().end(),
                                             [](const TracedCall& c) { return c.call == Call::write && c.name == "zoprant.out"; });
            close(console_fd);
        }
        EXPECT_EQ(dir.read("zoprant.out"), model_conversion(input, table, quiet).output);
        if (quiet) {
            // Stretches of at least 64 KiB, each one write.
            EXPECT_LE(writes_to_output, (1 << 20) / (64 << 10) + 2);
        } else {
            // The write-outs of each dot's stretch go out before the dot.
            EXPECT_GE(writes_to_output, 80);
        }
    }
}

}  // namespace
