// Breaks as a user sends them, on the real binary with standard output in
// a file: the break notice with no line end, the status of the signal, and
// everything converted up to then in zoprant.out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <random>

#include "support/run_binary.hpp"
#include "support/scratch.hpp"
#include "support/wait.hpp"

namespace {

using namespace testing_support;

std::string long_text() {
    std::string text;
    while (text.size() < 24u << 20) text += "Eine lange Zeile ohne Umlaute, damit die Umwandlung dauert.\r\n";
    return text;
}

off_t size_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(Break, EachSignalEndsTheRunWithTheBreakNotice) {
    // A pair that the empty table lacks comes first: a break after warnings
    // still ends with the status of the signal.
    const std::string text = "Preis 5 \xE2\x82\xAC\r\n" + long_text();
    const std::string converted = std::string("Preis 5 \0\xAC\r\n", 12) + long_text();
    struct Case {
        int signal_number;
        int status;
    };
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
        SCOPED_TRACE(c.signal_number);
        ScratchDir dir;
        dir.write("lang.txt", text);
        dir.write("zoprant.bin", "");
        Running running = start_program(zoprant_binary(), {"lang.txt"}, dir.path());
        // Wait until the conversion has written its first block out.
        EXPECT_TRUE(wait_until([&] { return size_of(dir.file("zoprant.out")) > 0; }, 30)) << "no block was written out";
        kill(running.pid, c.signal_number);
        const RunResult run = wait_program(running);
        EXPECT_EQ(run.exit_status, c.status);
        EXPECT_TRUE(run.out.ends_with("\r\n*Unterbrochen*") || run.out.ends_with(".*Unterbrochen*"))
            << run.out.substr(run.out.size() > 200 ? run.out.size() - 200 : 0);
        const std::string out = dir.read("zoprant.out");
        EXPECT_GT(out.size(), 0u);
        EXPECT_LT(out.size(), text.size()) << "the break came after the end";
        EXPECT_EQ(out, converted.substr(0, out.size()));
        EXPECT_EQ(dir.read("zoprant.tmp"), text);
    }
}

TEST(Break, StandardOutputThatCannotBeWrittenFailsTheStatusNotTheConversion) {
    ScratchDir dir;
    dir.write("brief.txt", "Gr\xC3\xBC\xC3\x9F" "e\r\n");
    dir.write("zoprant.bin", read_file(table_path("cp850.bin")));
    RunOptions full;
    full.stdout_path = "/dev/full";
    const RunResult to_full = run_program(zoprant_binary(), {"brief.txt"}, dir.path(), full);
    EXPECT_EQ(to_full.exit_status, 1);
    EXPECT_EQ(dir.read("zoprant.out"), "Gr\x81\xE1" "e\r\n");

    RunOptions closed;
    closed.stdout_kind = Stdout::closed_pipe;
    std::remove(dir.file("zoprant.out").c_str());
    const RunResult to_closed_pipe = run_program(zoprant_binary(), {"brief.txt"}, dir.path(), closed);
    EXPECT_EQ(to_closed_pipe.exit_status, 1) << "a closed pipe neither kills the run nor passes as success";
    EXPECT_EQ(dir.read("zoprant.out"), "Gr\x81\xE1" "e\r\n");
}

TEST(Break, SignalsAtRandomMomentsLeaveAPrefixAndTheBreakNotice) {
    std::string text;
    while (text.size() < 4u << 20) text += "Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen, eine Zeile nach der anderen.\r\n";
    ScratchDir reference;
    reference.write("lang.txt", text);
    reference.write("zoprant.bin", read_file(table_path("cp850.bin")));
    ASSERT_EQ(run_program(zoprant_binary(), {"lang.txt", "/q"}, reference.path()).exit_status, 0);
    const std::string full = reference.read("zoprant.out");

    std::mt19937 random(1954);
    struct Signal {
        int number;
        int status;
    };
    int interrupted = 0;
    for (std::size_t i = 0; i < 30; ++i) {
        const Signal signal = std::array{Signal{SIGINT, 130}, Signal{SIGTERM, 143}, Signal{SIGHUP, 129}}[i % 3];
        ScratchDir dir;
        dir.write("lang.txt", text);
        dir.write("zoprant.bin", read_file(table_path("cp850.bin")));
        Running running = start_program(zoprant_binary(), {"lang.txt"}, dir.path());
        // Once the banner shows, the break handlers are in place. Every fourth
        // run is signalled at once (the copy is under way); the others when
        // the output has grown to a random size.
        const auto step = std::chrono::microseconds(100);
        EXPECT_TRUE(wait_until([&] { return size_of(running.out_file) > 0; }, 30, step)) << "no banner";
        if (i % 4 != 0) {
            const auto target = static_cast<off_t>(full.size() * (random() % 900) / 1000);
            // The run may also end, or fail, before the target: the signal then comes late.
            wait_until([&] { return size_of(dir.file("zoprant.out")) >= target; }, 30, step);
        }
        kill(running.pid, signal.number);
        const RunResult run = wait_program(running);
        SCOPED_TRACE("run " + std::to_string(i) + ", signal " + std::to_string(signal.number));
        const std::string out = dir.exists("zoprant.out") ? dir.read("zoprant.out") : "";
        if (run.exit_status == 0) {
            EXPECT_EQ(out, full);  // the signal came after the end
            continue;
        }
        ++interrupted;
        EXPECT_EQ(run.exit_status, signal.status);
        EXPECT_TRUE(run.out.ends_with("*Unterbrochen*")) << run.out;
        EXPECT_EQ(out, full.substr(0, out.size()));
        EXPECT_TRUE(!dir.exists("zoprant.tmp") || dir.read("zoprant.tmp") == text);
    }
    EXPECT_GT(interrupted, 15);
}

}  // namespace
