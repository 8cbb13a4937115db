// Every failing end of a run says why on a standard error that is a
// terminal, in English: the file and the system's reason, the option meant
// for a name that looks like a mistyped one, the run that holds the folder.
// Standard output is byte for byte what it was, and a standard error that
// is no terminal hears nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "e2e/stderr_terminal.hpp"
#include "support/mounts.hpp"
#include "support/run_binary.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;

// Makes zoprant fail in many ways and compares, word for word, the reason it gives on a terminal.
// Most tests list their failures as Case entries and hand them to expect_reasons, which prepares a
// fresh directory and runs the program through run_with_stderr. The tests that need a held lock, a
// full device or a small disk call run_with_stderr themselves. A Terminal serves several runs in a
// row, so what was said has to be read after each run and before the next one.
struct Case {
    const char* what;
    std::vector<std::string> args;
    // Called once for each of the two runs, as each has a directory of its own; null leaves the
    // directory empty.
    std::function<void(const ScratchDir&)> prepare;
    int status;
    std::string said;  // on the terminal, with its line ends
    // Left at its default by most cases; set where the run needs a limit on open descriptors or
    // another user.
    StderrRun how{};
};

// Runs each case twice in a fresh directory: standard error on a terminal,
// then in a file. Both runs end alike and show the same console; only the
// terminal hears the reason.
void expect_reasons(const std::vector<Case>& cases, const std::string& run_in = "") {
    Terminal terminal;
    ASSERT_GE(terminal.fd(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string consoles[2];
        for (int run = 0; run < 2; ++run) {
            ScratchDir dir;
            const std::string where = run_in.empty() ? dir.path() : dir.file(run_in);
            if (c.prepare) c.prepare(dir);
            // Lies in the run's own directory unless run_in is given, under a name that is none of
            // the channel files.
            const std::string console = dir.path() + "/.console";
            if (run == 0) {
                EXPECT_EQ(run_with_stderr(where, c.args, console, terminal.fd(), c.how), c.status);
                // An exact comparison: a line too many fails as much as a missing one, and so
                // would text left over from the case before.
                EXPECT_EQ(terminal.said(), c.said);
            } else {
                const std::string log = dir.path() + "/.log";
                const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                EXPECT_EQ(run_with_stderr(where, c.args, console, err, c.how), c.status);
                close(err);
                // The same failure as in the first run, but a plain file as standard error must
                // stay empty.
                EXPECT_EQ(read_file(log), "");
            }
            consoles[run] = read_file(console);
        }
        // Compared with each other and not with a fixed text: the cases are about the reason, and
        // the console must not depend on where standard error goes.
        EXPECT_EQ(consoles[0], consoles[1]);
    }
}

// One line as it is read from the terminal, with CR LF at its end. A reason of two lines is two
// calls joined.
std::string said(const std::string& text) { return "zoprant: " + text + "\r\n"; }

// Names are repeated as typed (Brif.TXT keeps its capitals), and several arguments count as one
// name joined by blanks, as "--help brief.txt" shows. The hint about an option comes only where no
// such file exists: an empty file named -h is reported as empty. Status is 1 throughout, but 2
// where no name is given at all.
TEST(FailureReasons, KeineDateiVorhandenSaysWhichFileAndWhy) {
    const auto empty = [](const ScratchDir& d) { d.write("leer.txt", ""); };
    const auto letter = [](const ScratchDir& d) { d.write("brief.txt", "Gr\u00fc\u00dfe"); };
    const std::string help = said("did you mean zoprant --help? (zoprant takes a file name, or --help alone)");
    const std::vector<Case> cases = {
        {"a mistyped name", {"brif.txt"}, letter, 1, said("cannot read brif.txt: No such file or directory")},
        {"the name as typed, in quiet mode too", {"Brif.TXT", "/q"}, letter, 1,
         said("cannot read Brif.TXT: No such file or directory")},
        {"a missing folder", {"nicht/da.txt"}, nullptr, 1, said("cannot read nicht/da.txt: No such file or directory")},
        {"--hlep", {"--hlep"}, nullptr, 1, said("there is no file named --hlep") + help},
        {"-h", {"-h"}, nullptr, 1, said("there is no file named -h") + help},
        {"/?", {"/?"}, nullptr, 1, said("there is no file named /?") + help},
        {"--verison", {"--verison"}, nullptr, 1,
         said("there is no file named --verison") +
             said("did you mean zoprant --version? (zoprant takes a file name, or --version alone)")},
        {"--help with a name", {"--help", "brief.txt"}, letter, 1, said("there is no file named --help brief.txt") + help},
        {"a file named -h that is empty", {"-h"}, [](const ScratchDir& d) { d.write("-h", ""); }, 1,
         said("-h is empty (0 bytes): there is nothing to convert")},
        {"an empty file", {"leer.txt"}, empty, 1, said("leer.txt is empty (0 bytes): there is nothing to convert")},
        {"a directory", {"briefe"}, [](const ScratchDir& d) { mkdir(d.file("briefe").c_str(), 0755); }, 1,
         said("briefe is a directory; zoprant converts one file at a time")},
        {"a FIFO", {"fifo"}, [](const ScratchDir& d) { mkfifo(d.file("fifo").c_str(), 0644); }, 1,
         said("fifo is a FIFO; zoprant converts a regular file only")},
        {"the working copy's own name", {"ZOPRANT.TMP"}, [](const ScratchDir& d) { d.write("zoprant.tmp", "x"); }, 1,
         said("ZOPRANT.TMP is the name of the working copy, which every run removes first; rename the file to "
              "convert it")},
        {"no file name", {}, nullptr, 2, said("no file name given: zoprant FILE converts FILE; zoprant --help tells more")},
    };
    expect_reasons(cases);
}

TEST(FailureReasons, AnUnreadableFileSaysPermissionDenied) {
    // Root reads every file: the run is made as an ordinary user there.
    const uid_t nobody = 65534;
    const std::vector<Case> cases = {
        {"no read permission", {"brief.txt"},
         [&](const ScratchDir& d) {
             d.write("brief.txt", "Hallo");
             chmod(d.file("brief.txt").c_str(), 0);
             // The run may be made as another user than the directory's owner. Opening the
             // directory to all leaves the mode of brief.txt as the one thing that stops it.
             chmod(d.path().c_str(), 0777);
             // Only root may give a file away. Mode 0 shuts out the owner too, so the new owner is
             // refused just like an ordinary user who runs the test on a file of their own.
             if (geteuid() == 0) chown(d.file("brief.txt").c_str(), nobody, nobody);
         },
         1, said("cannot read brief.txt: Permission denied"), StderrRun{0, geteuid() == 0 ? nobody : 0}},
    };
    expect_reasons(cases);
}

TEST(FailureReasons, RunTimeNoticesSayTheFileAndTheSystemsReason) {
    // Each case needs a readable input with something in it, or the run would end with a reason
    // about brief.txt before it came to the channel file.
    const auto letter = [](const ScratchDir& d) { d.write("brief.txt", "Gr\u00fc\u00dfe"); };
    const std::vector<Case> cases = {
        {"a read-only leftover", {"brief.txt", "/q"},
         [&](const ScratchDir& d) {
             letter(d);
             d.write("zoprant.tmp", "leftover");
             // The system lets root write to such a file regardless of its mode, so this case
             // holds under root only because zoprant looks at the mode itself.
             chmod(d.file("zoprant.tmp").c_str(), 0444);
         },
         1,
         said("cannot remove the leftover working copy zoprant.tmp: it is read-only (its owner may not write it), "
              "which zoprant honours for every user") +
             said("make it writable (chmod u+w zoprant.tmp) or remove it")},
        {"a read-only output file", {"brief.txt", "/q"},
         [&](const ScratchDir& d) {
             letter(d);
             // Written in capitals here and in small letters in the next case: the reason names
             // the file as it stands in the folder.
             d.write("ZOPRANT.OUT", "earlier");
             chmod(d.file("ZOPRANT.OUT").c_str(), 0444);
         },
         1,
         said("cannot create the output file ZOPRANT.OUT: it is read-only (its owner may not write it), which zoprant "
              "honours for every user")},
        {"the output file a directory", {"brief.txt", "/q"},
         [&](const ScratchDir& d) {
             letter(d);
             mkdir(d.file("zoprant.out").c_str(), 0755);
         },
         1, said("cannot create the output file zoprant.out: it is a directory")},
        {"the table a FIFO", {"brief.txt", "/q"},
         [&](const ScratchDir& d) {
             letter(d);
             // The run ends with a reason here, although opening a FIFO for reading would normally
             // wait for a writer.
             mkfifo(d.file("zoprant.bin").c_str(), 0644);
         },
         1, said("cannot open the conversion table zoprant.bin: it is a FIFO")},
    };
    expect_reasons(cases);
#if !defined(__SANITIZE_ADDRESS__)
    // The standard handles, the lock, the copy and the output file: no room
    // for the table. (The sanitizer runtime needs descriptors of its own.)
    expect_reasons({{"too many open files", {"brief.txt", "/q"}, letter, 1,
                     said("cannot open the conversion table zoprant.bin: Too many open files"), StderrRun{6, 0}}});
#endif
}

TEST(FailureReasons, AnotherRunHoldingTheFolderIsNamedWithItsProcess) {
    // This test holds the folder as a run would: the lock on the directory.
    const std::vector<Case> cases = {
        {"a second run", {"brief.txt", "/q"}, nullptr, 1,
         said("another run of zoprant (process " + std::to_string(getpid()) +
              ") holds this folder, so this run touched no file") +
             said("wait for it to end, or convert in another folder")},
    };
    // expect_reasons makes a new directory for each run, but here the run must start in the very
    // directory that is locked, so the steps are written out.
    ScratchDir dir;
    mkdir(dir.file("busy").c_str(), 0755);
    const int held = open(dir.file("busy").c_str(), O_RDONLY | O_DIRECTORY);
    // LOCK_NB makes a lock that cannot be had fail at once instead of waiting. The lock lasts as
    // long as the descriptor is open, so it is closed only after the run and the checks.
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    Terminal terminal;
    const std::string console = dir.file("console");
    // The folder holds no brief.txt, yet the reason is the lock and not a missing file: the lock
    // is tried before the input is looked for. The console file lies outside the locked folder.
    EXPECT_EQ(run_with_stderr(dir.file("busy"), cases[0].args, console, terminal.fd()), 1);
    EXPECT_EQ(terminal.said(), cases[0].said);
    EXPECT_EQ(read_file(console),
              "\r\nZugriff nicht gestattet in Zeile Keine Zeilennummer in Modul ZOPRANT  an Adresse 1F35:0049\r\n");
    close(held);
}

TEST(FailureReasons, AConsoleThatLostLinesIsSaid) {
    ScratchDir dir;
    dir.write("brief.txt", "Gr\u00fc\u00dfe");
    // With a real table the output can be checked byte for byte; without one the run would make an
    // empty table and say so on the terminal.
    dir.write("zoprant.bin", read_file(table_path("cp850.bin")));
    Terminal terminal;
    // Every write to /dev/full fails with "No space left on device", so the console loses its
    // lines while the files in the folder are written as usual.
    EXPECT_EQ(run_with_stderr(dir.path(), {"brief.txt"}, "/dev/full", terminal.fd()), 1);
    EXPECT_EQ(terminal.said(), said("standard output did not take every line of the console: a full disk or a closed "
                                    "pipe; zoprant.out is whole"));
    // In CP850 ü is 81 and ß is E1. The literal is split before the last letter because "e" is a
    // hex digit and would be read as part of the escape.
    EXPECT_EQ(dir.read("zoprant.out"), "Gr\x81\xE1" "e");
}

TEST(FailureReasons, AFullDiskAndAReadOnlyMediumAreSaid) {
    ScratchDir top;
    // Mounted only to learn whether mounting works here, so that the test is skipped before any
    // case; once it has worked, a failed mount below is an error.
    TmpfsMount probe(top.file("probe"), 64 * 1024);
    if (!probe.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): no real full disk or read-only medium";
    // Grows past 300 KiB, the largest input below. It is plain ASCII, so cutting it at any byte
    // splits no character.
    std::string text;
    while (text.size() < 300 * 1024) text += "Zeile " + std::to_string(text.size()) + "\r\n";
    Terminal terminal;
    const std::string cp850 = table_path("cp850.bin");
    const std::string no_table = said("there was no zoprant.bin here, so the run made an empty one and every pair "
                                      "became the byte 0; copy a table from " +
                                      cp850.substr(0, cp850.rfind('/')) + " to zoprant.bin");
    struct Disk {
        const char* what;
        std::size_t input_bytes;
        bool read_only;
        std::string said;
    };
    // Each disk holds 256 KiB. An input of 300 KiB does not fit even as the working copy; one of
    // 200 KiB does, but leaves at most 56 KiB for an output of the same length.
    const Disk disks[] = {
        // The input outside, the working copy on a disk too small for it.
        {"the working copy", 300 * 1024, false,
         said("cannot copy " + top.file("brief.txt") +
              " to the working copy zoprant.tmp: No space left on device (the disk of this folder is full)")},
        // The working copy fits, the output does not (the table, made empty,
        // takes no room).
        {"the output", 200 * 1024, false,
         no_table + said("cannot write the output file zoprant.out: No space left on device") +
             said("zoprant.out holds what was converted before the disk was full")},
        {"a read-only medium", 200 * 1024, true, said("cannot open the working copy zoprant.tmp: Read-only file system")},
    };
    for (const Disk& d : disks) {
        SCOPED_TRACE(d.what);
        ScratchDir dir;
        TmpfsMount disk(dir.file("disk"), 256 * 1024);
        ASSERT_TRUE(disk.mounted());
        if (d.read_only) {
            // The disk is made writable first and turned read-only while still empty, so the
            // working copy is the first thing the run fails to make.
            ASSERT_TRUE(disk.remount_read_only());
        }
        top.write("brief.txt", text.substr(0, d.input_bytes));
        // The input and the console file lie outside the small disk: they take none of its room,
        // and a full disk cannot cut the console short.
        EXPECT_EQ(run_with_stderr(dir.file("disk"), {top.file("brief.txt"), "/q"}, dir.file("console"), terminal.fd()),
                  1);
        EXPECT_EQ(terminal.said(), d.said);
    }
}

}  // namespace
