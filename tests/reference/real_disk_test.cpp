// Every room of a real disk, against the unbatched tool: on loop-mounted
// ext4 (1 KiB and 4 KiB blocks, with reserved blocks), ext2 (no fallocate)
// and a tmpfs, each filled to leave every room from none to the whole run's
// in steps of one block, with the console a file on the same disk and on
// another, the built zoprant and the unbatched tool of the test support
// (one write per console byte, one per 512-byte write-out) leave the same
// console bytes, zoprant.out, zoprant.tmp and exit status. The disk is the
// truth here: it allocates by block and refuses the page of a write whose
// block cannot be had.
//
// The test workflow sweeps a letter of a few write-outs on each disk;
// ZOPRANT_LONG_SWEEP=1 adds letters of 70 KiB and more, whose runs pass
// many block edges in one call of the conversion's kernels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/letters.hpp"
#include "support/loop_disk.hpp"
#include "support/outcome.hpp"
#include "support/real_objects.hpp"
#include "support/sweep.hpp"

namespace {

using namespace testing_support;

struct Letter {
    const char* name;
    std::string input;
    bool table = true;
    bool quiet = false;
};

// Write-outs that share a console mark (nothing is written to the console
// between them), a few warnings among them.
const Letter quiet{"Quiet", warning_letter(6000, 40), true, true};
const Letter quiet_mapped{"QuietMapped", repeated_to(mapped_line, 12000), true, true};
// Warnings among the write-outs, the console far ahead of the output.
const Letter dense{"DenseWarnings", repeated_to("ab\xC5\x91" "cd", 3000), false, false};
const Letter long_quiet{"LongQuiet", warning_letter(72 * 1024, 30), true, true};
const Letter long_sparse{"LongSparse", warning_letter(72 * 1024, 8), true, false};
const Letter long_dense{"LongDense", repeated_to("abcdefgh\xC5\x91" "cdefghij", 80 * 1024), false, true};

// ext4 near full with delayed allocation takes a write of several blocks or
// refuses it by the timing of its writeback, and a block given back is free
// at its journal's next commit: the same writes can meet a block more or
// less from one run to the next. ext4 here allocates at the write and has
// no journal, and two runs meet the same disk.
DiskKind settled_ext4(std::size_t block_bytes, int reserved_percent, std::size_t size_bytes) {
    DiskKind kind{FileSystem::ext4, block_bytes, reserved_percent, size_bytes, "nodelalloc", true};
    kind.journal = false;
    return kind;
}
const DiskKind ext4_1k = settled_ext4(1024, 5, 4u << 20);
const DiskKind ext4_1k_reserved = settled_ext4(1024, 25, 4u << 20);
const DiskKind ext4_4k = settled_ext4(4096, 5, 16u << 20);
const DiskKind ext2_1k{FileSystem::ext2, 1024, 5, 4u << 20};
const DiskKind tmpfs{FileSystem::tmpfs, 4096, 0, 4u << 20};
// Larger disks, whose free room the run may measure as plenty.
const DiskKind ext2_1k_large{FileSystem::ext2, 1024, 5, 64u << 20};
const DiskKind ext4_1k_large = settled_ext4(1024, 5, 64u << 20);

struct Point {
    Letter letter;
    DiskKind disk;
    bool long_form_only = false;
};

std::ostream& operator<<(std::ostream& out, const Point& p) { return out << p.letter.name << " on " << describe(p.disk); }

std::vector<Point> points() {
    std::vector<Point> all;
    for (const DiskKind& disk : {ext4_1k, ext4_4k, ext2_1k, tmpfs}) {
        all.push_back({quiet, disk});
        all.push_back({dense, disk});
    }
    for (const Letter& letter : {quiet, dense, quiet_mapped}) all.push_back({letter, ext4_1k_reserved, true});
    for (const DiskKind& disk : {ext2_1k_large, ext4_1k_large}) all.push_back({quiet_mapped, disk, true});
    for (const Letter& letter : {long_quiet, long_sparse, long_dense})
        for (const DiskKind& disk : {ext4_1k, ext4_4k, ext2_1k, tmpfs}) all.push_back({letter, disk, true});
    return all;
}

class EveryRoom : public ::testing::TestWithParam<Point> {};

TEST_P(EveryRoom, OfARealDiskTheConsoleOnItAndElsewhere) {
    const Point& point = GetParam();
    if (point.long_form_only && !long_sweep()) GTEST_SKIP() << "a longer run, swept with ZOPRANT_LONG_SWEEP=1 only";
    if (programs_wrapped()) GTEST_SKIP() << "the rooms of the real disks are the tool's, not valgrind's: the other builds sweep them";
    LoopDisk disk(point.disk);
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    const RunSetup run{.input = point.letter.input, .table = point.letter.table, .quiet = point.letter.quiet};
    const InputOutside input(run.input);
    for (const bool console_on_disk : {false, true}) {
        const Outcome whole = on_real_disk(Program::unbatched, run, input, disk, LoopDisk::all, console_on_disk);
        ASSERT_TRUE(whole.output.has_value());
        ASSERT_EQ(whole.working_copy, run.input) << "the reference did not convert the letter whole";
        const auto blocks = [&](std::size_t bytes) { return (bytes + disk.block_bytes() - 1) / disk.block_bytes(); };
        const std::size_t all = blocks(run.input.size()) + blocks(whole.output->size()) +
                                (console_on_disk ? blocks(whole.console.size()) : 0) + 2;
        int full = 0;
        std::size_t undetermined = 0;
        for (std::size_t room = 0; room <= all; ++room) {
            SCOPED_TRACE(std::to_string(room) + " blocks free" + (console_on_disk ? ", the console on the disk" : ""));
            const Compared both = on_same_real_disk(run, input, disk, room, console_on_disk);
            full += both.reference.status == 1 && both.reference.output && both.reference.output->size() > 0 &&
                    both.reference.output->size() < whole.output->size();
            if (both.built == both.reference) continue;
            // Where the disk itself is not one truth (ext4 near full may give
            // a block to one write or the next by the timing of its journal),
            // the point tells nothing.
            if (on_same_real_disk(run, input, disk, room, console_on_disk).reference != both.reference) {
                ++undetermined;
                continue;
            }
            EXPECT_EQ(both.built, both.reference) << first_difference(both.built, both.reference);
        }
        // Not a sweep that missed what it is for.
        if (blocks(whole.output->size()) > 2) {
            EXPECT_GT(full, 1) << "the disk filled during the output once at most";
        }
        EXPECT_LE(undetermined * 10, all) << "the disk was not one truth at " << undetermined << " of its rooms";
    }
}

std::string test_name(const ::testing::TestParamInfo<Point>& p) {
    std::string name = std::string(p.param.letter.name) + "_";
    for (const char c : describe(p.param.disk))
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Disks, EveryRoom, ::testing::ValuesIn(points()), test_name);

}  // namespace
