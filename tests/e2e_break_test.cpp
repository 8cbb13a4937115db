// Breaks as a user sends them, on the real binary with standard output in
// a file: the break notice with no line end, the status of the signal, and
// everything converted up to then in zoprant.out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "support/run_binary.hpp"
#include "support/scratch.hpp"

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
    const std::string text = long_text();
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
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (size_of(dir.file("zoprant.out")) <= 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(running.pid, c.signal_number);
        const RunResult run = wait_program(running);
        EXPECT_EQ(run.exit_status, c.status);
        EXPECT_TRUE(run.out.ends_with("\r\n*Unterbrochen*") || run.out.ends_with(".*Unterbrochen*"))
            << run.out.substr(run.out.size() > 200 ? run.out.size() - 200 : 0);
        const std::string out = dir.read("zoprant.out");
        EXPECT_GT(out.size(), 0u);
        EXPECT_LT(out.size(), text.size()) << "the break came after the end";
        EXPECT_EQ(out, text.substr(0, out.size()));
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
}

}  // namespace
