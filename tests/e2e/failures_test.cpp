// Failures a user can cause from the outside, on the built binary: a full
// disk, a read-only medium, read-only files, a directory where a file should
// be, too many open files. Each ends with its notice and status 1, and the
// files hold what was promised.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "app/sites.hpp"
#include "rt/termination.hpp"
#include "support/expect.hpp"
#include "support/mounts.hpp"
#include "support/run_binary.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;

// The tests run the built binary in a scratch directory or on a small tmpfs, provoke one failure
// each, and compare the printed notice, status 1 and, where it matters, the files left behind.
// Expected notices are built from the program's own site constants through error_notice. This
// helper makes the input for the full disk: each line carries its own offset ("Zeile 0", "Zeile
// 9", "Zeile 18"), so a lost or shifted piece shows up in a comparison. The last line may be cut
// to hit the exact length.
std::string ascii_text(std::size_t length) {
    std::string text;
    while (text.size() < length) text += "Zeile " + std::to_string(text.size()) + "\r\n";
    return text.substr(0, length);
}

std::string error_notice(std::string_view message, rt::Site site) { return notice(message, rt::code_location(site)); }

bool ends_with(const std::string& s, const std::string& tail) { return s.size() >= tail.size() && s.ends_with(tail); }

TEST(Failures, FullDiskKeepsEveryByteThatFitted) {
    ScratchDir dir;
    // The sizes must let the working copy fit but not the output as well: 256 KiB less a copy of
    // 200 KiB leaves at most 56 KiB for zoprant.out.
    TmpfsMount disk(dir.file("disk"), 256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): no real disk-full test";
    const std::string input = ascii_text(200 * 1024);
    dir.write("brief.txt", input);  // outside the small disk; the working copy goes on it
    const RunResult run = run_program(zoprant_binary(), {dir.file("brief.txt")}, dir.file("disk"));
    EXPECT_EQ(run.exit_status, 1);
    const std::string notice_line = error_notice("Diskette/Festplatte voll", app::site::write_byte);
    EXPECT_TRUE(ends_with(run.out, "." + notice_line)) << run.out;  // on a new line after the dots
    const std::string out = dir.read("disk/zoprant.out");
    EXPECT_GT(out.size(), 0u);
    EXPECT_LT(out.size(), input.size());
    // The input is plain ASCII, which is expected to come out unchanged, so the partial output
    // must be an exact prefix of it.
    EXPECT_EQ(out, input.substr(0, out.size()));
    EXPECT_EQ(dir.read("disk/zoprant.tmp"), input);
}

TEST(Failures, ReadOnlyMedium) {
    ScratchDir dir;
    TmpfsMount medium(dir.file("ro"), 1024 * 1024);
    if (!medium.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): no read-only medium test";
    dir.write("brief.txt", "Hallo");
    // The mount starts out writable and is switched only now; the letter lies outside it, so the
    // first thing refused is creating the working copy.
    ASSERT_TRUE(medium.remount_read_only());
    const RunResult run = run_program(zoprant_binary(), {dir.file("brief.txt"), "/q"}, dir.file("ro"));
    EXPECT_EQ(run.out, error_notice("Zugriff nicht gestattet", app::site::open_copy_records));
    EXPECT_EQ(run.exit_status, 1);
}

TEST(Failures, RefusedFiles) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas below cannot capture and get the directory as
        // their argument.
        void (*prepare)(const ScratchDir&);
        std::string out;
    };
    const Case cases[] = {
        {"read-only zoprant.out",
         [](const ScratchDir& d) {
             // Written before the chmod, since mode 0444 would refuse an ordinary user the write.
             d.write("zoprant.out", "earlier");
             chmod(d.file("zoprant.out").c_str(), 0444);
         },
         error_notice("Pfad-/Datei-Zugriffsfehler", app::site::open_output)},
        {"read-only leftover zoprant.tmp",
         [](const ScratchDir& d) {
             // Unix lets the owner of a directory delete a read-only file in it, so the refusal
             // expected here has to come from the program itself.
             d.write("zoprant.tmp", "leftover");
             chmod(d.file("zoprant.tmp").c_str(), 0444);
         },
         error_notice("Pfad-/Datei-Zugriffsfehler", app::site::delete_leftover)},
        {"zoprant.bin a directory", [](const ScratchDir& d) { mkdir(d.file("zoprant.bin").c_str(), 0755); },
         error_notice("Pfad-/Datei-Zugriffsfehler", app::site::open_table)},
        {"zoprant.out a directory", [](const ScratchDir& d) { mkdir(d.file("zoprant.out").c_str(), 0755); },
         error_notice("Pfad-/Datei-Zugriffsfehler", app::site::open_output)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh directory for each case, so that no read-only file or directory carries over
        // into the next.
        ScratchDir dir;
        dir.write("brief.txt", "Hallo");
        c.prepare(dir);
        const RunResult run = run_program(zoprant_binary(), {"brief.txt", "/q"}, dir.path());
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.exit_status, 1);
        // The label doubles as the key for this check: rewording it in the table alone would
        // silently drop the comparison.
        if (std::string(c.what) == "read-only zoprant.out") {
            EXPECT_EQ(dir.read("zoprant.out"), "earlier");
        }
    }
}

TEST(Failures, InputThroughAMissingDirectoryIsNoInput) {
    ScratchDir dir;
    const RunResult run = run_program(zoprant_binary(), {"nicht/da.txt", "/q"}, dir.path());
    EXPECT_EQ(run.out, "Keine Datei vorhanden!\r\n\r\n" + error_notice("STOP", app::site::stop_no_file));
    EXPECT_EQ(run.exit_status, 1);
}

TEST(Failures, TooManyOpenFiles) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer runtime needs file descriptors of its own (UBSan probes memory through a "
                    "pipe), so it cannot run out of them cleanly; the dev build runs this test";
#endif
    if (programs_wrapped())
        GTEST_SKIP() << "a wrapper such as valgrind needs file descriptors of its own; the plain run tests this";
    ScratchDir dir;
    dir.write("brief.txt", "Hallo");
    RunOptions options;
    // The standard handles, the lock on the directory, then the copy and the
    // output channel: no room for the table.
    options.max_open_files = 6;
    // Descriptors 0 to 5 use up the limit of six, so opening the table is the first to fail; with
    // five, the output would already be refused and the notice would name another site.
    const RunResult run = run_program(zoprant_binary(), {"brief.txt", "/q"}, dir.path(), options);
    EXPECT_EQ(run.out, error_notice("Pfad-/Datei-Zugriffsfehler", app::site::open_table));
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(dir.read("zoprant.out"), "");  // closed at the end of the run, so cut
}

}  // namespace
