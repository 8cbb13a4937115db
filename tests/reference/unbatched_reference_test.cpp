// Output as if unbuffered, against a reference of its own: the built zoprant
// and the unbatched tool of the test support (support/unbatched_tool.cpp,
// one write per console byte and per write-out, written apart from the
// run-time layer) each run on a fresh, identical small tmpfs, and must leave
// the same console bytes, zoprant.out, zoprant.tmp and exit status, wherever
// the disk fills: before the working copy fits, at any write-out, at the
// console's bytes when the console file shares the disk, and at a file
// size limit (EFBIG).
//
// A tmpfs counts its room in whole pages (a size between two page counts is
// the larger one), so every page count from a disk just too small for the
// working copy to one that holds the whole run is every disk there is on
// which the output can fill it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/expect.hpp"
#include "support/letters.hpp"
#include "support/mounts.hpp"
#include "support/outcome.hpp"
#include "support/run_binary.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;

struct Case {
    const char* name;
    std::size_t bytes;      // of the letter
    int lines_per_warning;  // 1: a warning on every line
    bool quiet;
    bool console_on_disk;   // standard output a file on the same tmpfs as zoprant.out
    bool table = true;      // CP850, or no zoprant.bin at all
};

std::ostream& operator<<(std::ostream& out, const Case& s) { return out << s.name; }

std::string tail_of(const std::string& bytes) { return bytes.substr(bytes.size() > 160 ? bytes.size() - 160 : 0); }

const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
std::size_t pages(std::size_t bytes) { return (bytes + page - 1) / page; }
constexpr std::size_t table_bytes = 65535;

bool can_mount() {
    ScratchDir dir;
    return TmpfsMount(dir.file("disk"), page).mounted();
}

// One run of `program` on a fresh tmpfs of `disk_bytes` on `dir`/disk, with
// the input `dir`/brief.txt outside it, and with each file limited to
// `max_file_bytes` where given. Runs that are compared share `dir`: the
// name of the input is in the console's bytes.
Outcome run_on_disk(const std::string& program, const Case& setup, const ScratchDir& dir, std::size_t disk_bytes,
                    long max_file_bytes = 0) {
    const TmpfsMount disk(dir.file("disk"), disk_bytes);
    if (!disk.mounted()) throw std::runtime_error("a tmpfs could be mounted once, then no more");
    const std::string run_dir = dir.file("disk");
    if (setup.table) write_file(run_dir + "/zoprant.bin", read_file(table_path("cp850.bin")));
    RunOptions options;
    options.stdout_path = setup.console_on_disk ? run_dir + "/console" : dir.file("console");
    options.max_file_bytes = max_file_bytes;
    write_file(options.stdout_path, "");
    std::vector<std::string> args{dir.file("brief.txt")};
    if (setup.quiet) args.emplace_back("/q");
    const RunResult run = run_program(program, args, run_dir, options);
    return Outcome{run.exit_status, read_file(options.stdout_path), read_if_there(run_dir + "/zoprant.out"),
                   read_if_there(run_dir + "/zoprant.tmp")};
}

// Runs both and returns the reference's outcome.
Outcome expect_same(const Case& setup, const ScratchDir& dir, std::size_t disk_bytes, long max_file_bytes = 0) {
    SCOPED_TRACE("a disk of " + std::to_string(disk_bytes / page) + " pages" +
                 (max_file_bytes > 0 ? ", files up to " + std::to_string(max_file_bytes) + " bytes" : ""));
    const Outcome reference = run_on_disk(unbatched_binary(), setup, dir, disk_bytes, max_file_bytes);
    const Outcome built = run_on_disk(zoprant_binary(), setup, dir, disk_bytes, max_file_bytes);
    EXPECT_EQ(built, reference) << first_difference(built, reference);
    return reference;
}

class AgainstTheUnbatchedReference : public ::testing::TestWithParam<Case> {};

TEST_P(AgainstTheUnbatchedReference, EveryDiskSizeAndFileLimit) {
    if (!can_mount()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): no comparison on a real small disk";
    const Case& setup = GetParam();
    const std::string input = warning_letter(setup.bytes, setup.lines_per_warning);
    ScratchDir dir;
    dir.write("brief.txt", input);
    const std::size_t big_disk = 16u << 20;
    const Outcome whole = run_on_disk(unbatched_binary(), setup, dir, big_disk);
    ASSERT_EQ(whole.status, 3) << "the reference did not convert the letter whole";
    ASSERT_EQ(whole.working_copy, input);
    const std::size_t fixed = setup.table ? pages(table_bytes) : 0;
    const std::size_t copied = fixed + pages(input.size());
    const std::size_t all = copied + pages(whole.output->size()) +
                            (setup.console_on_disk ? pages(whole.console.size()) : 0) + 1;
    // Below the working copy, a disk without room for anything more (the
    // table fills it) and one with room for a page; then every disk from
    // one just too small for the copy to one that holds the whole run.
    std::set<std::size_t> disks{std::max<std::size_t>(fixed, 1), fixed + 1};
    for (std::size_t p = copied - 1; p <= all; ++p) disks.insert(p);
    int no_copy = 0;
    int full_at_a_write_out = 0;
    for (const std::size_t p : disks) {
        const Outcome reference = expect_same(setup, dir, p * page);
        no_copy += reference.console.find("Keine Datei vorhanden!") != std::string::npos;
        full_at_a_write_out += reference.console.find("Diskette/Festplatte voll") != std::string::npos;
    }
    // Not a sweep that missed what it is for.
    EXPECT_GT(no_copy, 0) << "no disk was too small for the working copy";
    EXPECT_GT(full_at_a_write_out, 1) << "the disk filled at a write-out once at most";

    // A file size limit: at the working copy, then (a warning line being
    // longer than its input line) inside the console's bytes.
    std::set<std::size_t> limits{input.size() - 1, input.size(), input.size() + 1};
    if (whole.console.size() > input.size()) {
        for (std::size_t i = 1; i < 6; ++i) limits.insert(input.size() + (whole.console.size() - input.size()) * i / 6);
        limits.insert({whole.console.size() - 1, whole.console.size()});
    }
    for (const std::size_t limit : limits) expect_same(setup, dir, big_disk, static_cast<long>(limit));
}

INSTANTIATE_TEST_SUITE_P(
    Letters, AgainstTheUnbatchedReference,
    ::testing::Values(Case{.name = "DenseConsoleElsewhere",
                           .bytes = 24 << 10, .lines_per_warning = 1, .quiet = false, .console_on_disk = false},
                      Case{.name = "DenseConsoleOnTheDisk",
                           .bytes = 48 << 10, .lines_per_warning = 1, .quiet = false, .console_on_disk = true},
                      Case{.name = "DenseQuietConsoleElsewhere",
                           .bytes = 24 << 10, .lines_per_warning = 1, .quiet = true, .console_on_disk = false},
                      Case{.name = "DenseQuietConsoleOnTheDisk",
                           .bytes = 48 << 10, .lines_per_warning = 1, .quiet = true, .console_on_disk = true},
                      Case{.name = "RareConsoleElsewhere",
                           .bytes = 24 << 10, .lines_per_warning = 40, .quiet = false, .console_on_disk = false},
                      Case{.name = "RareConsoleOnTheDisk",
                           .bytes = 64 << 10, .lines_per_warning = 40, .quiet = false, .console_on_disk = true},
                      Case{.name = "RareQuietConsoleElsewhere",
                           .bytes = 24 << 10, .lines_per_warning = 40, .quiet = true, .console_on_disk = false},
                      Case{.name = "RareQuietConsoleOnTheDisk",
                           .bytes = 64 << 10, .lines_per_warning = 40, .quiet = true, .console_on_disk = true},
                      // Five warnings a line, the disk shared with the console.
                      Case{.name = "NoTableConsoleOnTheDisk",
                           .bytes = 8 << 10, .lines_per_warning = 40, .quiet = false, .console_on_disk = true, .table = false}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// Two device numbers, one disk: the overlay's files (the working copy and
// zoprant.out, in its upper layer) and the console file share one small
// tmpfs under two device numbers. Only the order of the console's bytes
// among the write-outs decides which of them the disk refuses: unbatched,
// the console ends with the disk-full notice. A tool that took the other
// device number for another disk would write its held blocks out before
// the console bytes made in between: zoprant.out would hold more, and the
// console no notice (its bytes found no room).
Outcome run_on_overlay(const std::string& program, const ScratchDir& dir, std::size_t disk_bytes) {
    const TmpfsMount disk(dir.file("disk"), disk_bytes);
    const OverlayMount overlay(dir.file("run"), dir.file("lower"), dir.file("disk/upper"), dir.file("disk/work"));
    if (!overlay.mounted()) throw std::runtime_error("an overlay could be mounted once, then no more");
    RunOptions options;
    options.stdout_path = dir.file("disk/console");
    write_file(options.stdout_path, "");
    const RunResult run = run_program(program, {dir.file("brief.txt")}, dir.file("run"), options);
    return Outcome{run.exit_status, read_file(options.stdout_path), read_if_there(dir.file("run/zoprant.out")),
                   read_if_there(dir.file("run/zoprant.tmp"))};
}

bool can_mount_overlay() {
    ScratchDir dir;
    const TmpfsMount disk(dir.file("disk"), page);
    return disk.mounted() &&
           OverlayMount(dir.file("run"), dir.file("lower"), dir.file("disk/upper"), dir.file("disk/work")).mounted();
}

TEST(AgainstTheUnbatchedReferenceOnAnOverlay, TwoDeviceNumbersOneDisk) {
    if (!can_mount_overlay())
        GTEST_SKIP() << "cannot mount a tmpfs with an overlay on it here (needs root): no comparison across two "
                        "device numbers";
    // No table: every line's umlaut is a warning, about as many console
    // bytes as output bytes, so both files grow into the last free pages.
    std::string input;
    while (input.size() < 350 * 1024) input += "\xC3\xA4" + std::string(45, 'x') + "\r\n";
    ScratchDir dir;
    dir.write("brief.txt", input);
    // The disk's sizes come from what a whole run writes (the warning's
    // text sets the console's share): the working copy whole, and parts of
    // the rest, so that the disk runs out while both files grow.
    const Outcome whole = run_on_overlay(unbatched_binary(), dir, 16u << 20);
    ASSERT_EQ(whole.working_copy, input);
    ASSERT_TRUE(whole.output.has_value());
    const std::size_t rest = whole.output->size() + whole.console.size();
    const std::string disk_full =
        "Diskette/Festplatte voll in Zeile Keine Zeilennummer in Modul ZOPRANT  an Adresse 1F35:";
    int filled_at_a_write_out = 0;
    std::string last_console;
    for (const std::size_t percent : {30u, 45u, 55u, 65u, 80u}) {
        const std::size_t bytes = (input.size() + rest * percent / 100) / page * page;
        SCOPED_TRACE("a disk of " + std::to_string(bytes) + " bytes");
        const Outcome reference = run_on_overlay(unbatched_binary(), dir, bytes);
        // The console ends with the notice: its text, then four hex digits and the line end.
        if (reference.console.size() >= disk_full.size() + 6 &&
            reference.console.rfind(disk_full) + disk_full.size() + 6 == reference.console.size())
            ++filled_at_a_write_out;
        last_console = reference.console;
        const Outcome built = run_on_overlay(zoprant_binary(), dir, bytes);
        EXPECT_EQ(built, reference) << first_difference(built, reference);
    }
    EXPECT_GT(filled_at_a_write_out, 0) << "on no disk size did the unbatched run meet the full disk at a write-out: "
                                        << ::testing::PrintToString(tail_of(last_console));
}

// Two of the run's files that are one file, seen through an overlay and
// through its upper layer: other device numbers and inodes, one file. The
// run cannot tell them apart by their numbers, so it takes them for one and
// goes unbatched.
struct OverlayRun {
    ScratchDir dir;
    TmpfsMount disk{dir.file("disk"), 16u << 20};
    OverlayMount overlay{dir.file("run"), dir.file("lower"), dir.file("disk/upper"), dir.file("disk/work")};
    std::string run(const std::string& name) const { return dir.file("run/" + name); }
    std::string upper(const std::string& name) const { return dir.file("disk/upper/" + name); }
};

TEST(AgainstTheUnbatchedReferenceOnAnOverlay, StandardOutputAppendedToTheOutputThroughTheUpperLayer) {
    if (!can_mount_overlay()) GTEST_SKIP() << "cannot mount a tmpfs with an overlay on it here (needs root)";
    const std::string input = warning_letter(40 << 10, 3);
    std::optional<std::string> outputs[2];
    int statuses[2] = {-1, -1};
    for (const int i : {0, 1}) {
        OverlayRun o;
        ASSERT_TRUE(o.overlay.mounted());
        write_file(o.run("zoprant.bin"), read_file(table_path("cp850.bin")));
        write_file(o.run("brief.txt"), input);
        write_file(o.run("zoprant.out"), "");  // made through the overlay: the file of its upper layer
        RunOptions options;
        options.stdout_path = o.upper("zoprant.out");
        options.append_stdout = true;
        const RunResult run =
            run_program(i == 0 ? unbatched_binary() : zoprant_binary(), {o.run("brief.txt")}, o.run(""), options);
        statuses[i] = run.exit_status;
        outputs[i] = read_if_there(o.run("zoprant.out"));
    }
    EXPECT_EQ(statuses[1], statuses[0]);
    ASSERT_TRUE(outputs[0] && outputs[1]);
    EXPECT_EQ(outputs[1]->size(), outputs[0]->size());
    EXPECT_TRUE(*outputs[1] == *outputs[0]) << "the file differs from the unbatched tool's";
}

TEST(AgainstTheUnbatchedReferenceOnAnOverlay, ReadsThroughTheOverlaySeeWhatTheConsoleAppendedThroughTheUpperLayer) {
    if (!can_mount_overlay()) GTEST_SKIP() << "cannot mount a tmpfs with an overlay on it here (needs root)";
    // The table is short: the first lookup reads past its end and warns; the
    // warning's bytes, appended to the table through the upper layer, are
    // the entries that the later lookups of the same pair read: the text's
    // first letter.
    OverlayRun o;
    ASSERT_TRUE(o.overlay.mounted());
    write_file(o.run("zoprant.bin"), std::string(50'083, '\0'));
    std::string input;
    for (int i = 0; i < 5; ++i) input += "\xC3\xA4";
    write_file(o.run("a.txt"), input + "x");
    RunOptions options;
    options.stdout_path = o.upper("zoprant.bin");
    options.append_stdout = true;
    const RunResult run = run_program(zoprant_binary(), {"a.txt", "/q"}, o.run(""), options);
    EXPECT_EQ(run.exit_status, 3);
    EXPECT_EQ(read_file(o.run("zoprant.out")), std::string(1, '\0') + std::string(4, warning_text[0]) + "x");
    EXPECT_EQ(read_file(o.run("zoprant.bin")), std::string(50'083, '\0') + warning(195, 164));
}

}  // namespace
