// The conversion kernels, each one this machine can run (the plain one
// everywhere), driven as the loop drives them (support/kernel_drive.hpp):
// call by call against the steps written byte by byte (the same stop, the
// same bytes taken and written, the same pairs noted as 0 at the same
// places, the same lead left open), and over a whole input against the
// steps over it in one go: the same output, warnings at the same places,
// the write-outs made due at the same writes after the same warnings, and
// where a break comes while a warning is written, the same end there.
// Random inputs (text in several scripts, runs of bytes above 193, random
// bytes) and tables (some short or missing), and rows of inputs that reach
// the vector kernels' own paths.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/kernels/kernel.hpp"
#include "support/kernel_drive.hpp"
#include "support/kernel_reference.hpp"

namespace testing_support {
// For gtest's messages.
inline void PrintTo(const WriteOutDue& w, std::ostream* os) {
    *os << "{at " << w.at << (w.table_byte ? ", a table byte" : ", a byte as it stood") << ", after " << w.warnings
        << " warnings}";
}
}  // namespace testing_support

namespace {

using testing_support::KernelDrive;
using testing_support::KernelResult;
using testing_support::steps_by_byte;

// One call of a kernel, byte by byte: a byte is taken while the room has
// space and another input byte follows; the last byte alone, a lead there
// left open. `entries` holds the entry of (lead, second) at
// (lead - 194) x 256 + second.
app::SpanStop reference_call(app::Span& r, const char* entries) {
    const auto take_pair = [&](unsigned lead, unsigned second) {
        const char entry = entries[(lead - 194) * 256 + second];
        *r.out++ = entry;
        if (entry != '\0') return false;
        r.unmapped[r.unmapped_count++] = {static_cast<std::uint32_t>(r.out - 1 - r.room), static_cast<unsigned char>(lead),
                                          static_cast<unsigned char>(second)};
        return r.unmapped_count == r.unmapped_room;
    };
    if (r.pending != 0 && r.from < r.end) {
        if (r.out == r.out_end) return app::SpanStop::room_full;
        if (entries == nullptr) return app::SpanStop::needs_table;
        const unsigned lead = r.pending;
        r.pending = 0;
        if (take_pair(lead, *r.from++)) return app::SpanStop::unmapped_full;
    }
    while (r.end - r.from >= 2 && r.out < r.out_end) {
        const unsigned byte = *r.from;
        if (byte <= 193) {
            *r.out++ = static_cast<char>(*r.from++);
            continue;
        }
        if (entries == nullptr) return app::SpanStop::needs_table;
        r.from += 2;
        if (take_pair(byte, r.from[-1])) return app::SpanStop::unmapped_full;
    }
    if (r.end - r.from == 1 && *r.from > 193) {
        r.pending = *r.from++;
    } else if (r.end - r.from == 1 && r.out < r.out_end) {
        *r.out++ = static_cast<char>(*r.from++);
    } else if (r.from < r.end) {
        return app::SpanStop::room_full;
    }
    return app::SpanStop::done;
}

// Each call made again by reference_call, on its own room and list: the
// same stop, bytes and notes. The stops met are kept.
testing_support::CallCheck same_as_reference(std::set<int>& stops) {
    return [&stops](const app::Span& before, const app::Span& after, app::SpanStop stop, const char* entries) {
        stops.insert(static_cast<int>(stop));
        static std::vector<char> room;
        static std::vector<app::Unmapped> list;
        const auto room_bytes = static_cast<std::size_t>(before.out_end - before.room);
        room.assign(room_bytes + app::slack_bytes, '\0');
        list.assign(before.unmapped_room, {});
        app::Span want = before;
        want.room = room.data();
        want.out = want.room + (before.out - before.room);
        want.out_end = want.room + room_bytes;
        want.unmapped = list.data();
        const app::SpanStop want_stop = reference_call(want, entries);
        if (stop != want_stop) return "another stop than the steps' (" + std::to_string(static_cast<int>(want_stop)) + ")";
        if (after.from != want.from) return std::string("another count of bytes taken");
        if (after.pending != want.pending) return std::string("another lead left open");
        if (after.out - after.room != want.out - want.room) return std::string("another count of bytes written");
        const auto written = static_cast<std::size_t>(after.out - before.out);
        if (std::memcmp(before.out, want.out - written, written) != 0) return std::string("other bytes written");
        if (after.unmapped_count != want.unmapped_count) return std::string("another count of pairs noted as 0");
        for (std::size_t i = before.unmapped_count; i < after.unmapped_count; ++i) {
            const app::Unmapped& got = after.unmapped[i];
            const app::Unmapped& w = want.unmapped[i];
            if (got.at != w.at || got.lead != w.lead || got.second != w.second)
                return "pair " + std::to_string(i) + " noted otherwise";
        }
        return std::string();
    };
}

// A table file of every kind the tool meets: missing, short, whole, with
// some or many entries 0.
std::string random_table(std::mt19937& random) {
    const std::size_t lengths[] = {0, 50083, 57986, 65534, 65535, 65535, 65535, 65536};
    std::string table(lengths[random() % std::size(lengths)], '\0');
    const unsigned zero_percent = random() % 3 == 0 ? 0 : static_cast<unsigned>(random() % 100);
    for (char& e : table)
        if (random() % 100 >= zero_percent) e = static_cast<char>(1 + random() % 255);
    return table;
}

// The table file's pair entries as the kernels take them: the file from
// offset 194 x 256 - 1 on, 0 past its end, ending right before a page that
// cannot be read.
class Entries {
public:
    static constexpr std::size_t count = (256 - 194) * 256;
    explicit Entries(const std::string& table) : memory_(count), entries_(memory_.end() - count) {
        constexpr std::size_t first = 194 * 256 - 1;
        std::memset(entries_, 0, count);
        if (table.size() > first) std::memcpy(entries_, table.data() + first, std::min(count, table.size() - first));
    }
    const char* get() const { return entries_; }

private:
    testing_support::Guarded memory_;
    char* entries_;
};

// Every kernel over `input` in the same cuts, against the steps over it.
void expect_every_kernel(const std::string& input, const std::string& table, std::uint32_t seed,
                         std::vector<std::set<int>>& stops) {
    const Entries entries(table);
    constexpr std::size_t scales[] = {1, 3, 16, 64, 600, 4096, 1 << 20};
    std::minstd_rand pick(seed);
    KernelDrive drive{std::minstd_rand(pick()), scales[pick() % std::size(scales)], pick() % 3 == 0 ? 0 : pick() % 512};
    drive.break_at = pick() % 4 == 0 ? 1 + pick() % 100 : 0;  // a break while that warning is written
    const KernelResult expected = steps_by_byte(input, table, drive.given_before, drive.break_at);
    std::size_t k = 0;
    for (const app::Kernel& kernel : app::available_kernels()) {
        SCOPED_TRACE(std::string(kernel.name) + " kernel, scale " + std::to_string(drive.most) + ", given before " +
                     std::to_string(drive.given_before) + ", break at warning " + std::to_string(drive.break_at));
        KernelDrive same = drive;
        std::string fault;
        const KernelResult got =
            testing_support::with_kernel(kernel.convert, input, entries.get(), same, fault, same_as_reference(stops[k++]));
        ASSERT_EQ(fault, "");
        ASSERT_EQ(got.output, expected.output);
        ASSERT_EQ(got.unmapped, expected.unmapped);
        ASSERT_EQ(got.pending, expected.pending);
        ASSERT_EQ(got.write_outs, expected.write_outs);
    }
}

// Text as it comes: plain letters, pairs of a few leads with their seconds
// (0x80 to 0xBF), characters of three bytes, runs of bytes above 193 and
// bytes of any value, each in a share of its own.
unsigned any_below(std::mt19937& random, unsigned n) { return static_cast<unsigned>(random() % n); }

std::string random_input(std::mt19937& random) {
    static const unsigned char leads[] = {0xC2, 0xC3, 0xC4, 0xC5, 0xCE, 0xCF, 0xD0, 0xD1, 0xD7, 0xD9, 0xE2, 0xF0, 0xFF};
    unsigned share[5];
    for (unsigned& s : share) s = any_below(random, 4) == 0 ? 0 : any_below(random, 100);
    share[0] += 1;
    const unsigned lead_kinds = 1 + any_below(random, 4);
    const std::size_t first_lead = random() % (sizeof leads - lead_kinds + 1);
    const unsigned total = share[0] + share[1] + share[2] + share[3] + share[4];
    std::string input;
    const std::size_t length = random() % (random() % 8 == 0 ? 24000 : 6000);
    while (input.size() < length) {
        unsigned pick = any_below(random, total);
        if (pick < share[0]) {
            input += static_cast<char>(random() % 0x80);
        } else if ((pick -= share[0]) < share[1]) {
            input += static_cast<char>(leads[first_lead + random() % lead_kinds]);
            input += static_cast<char>(0x80 + random() % 0x40);
        } else if ((pick -= share[1]) < share[2]) {
            input += static_cast<char>(0xE0 + random() % 16);
            input += static_cast<char>(0x80 + random() % 0x40);
            input += static_cast<char>(0x80 + random() % 0x40);
        } else if ((pick -= share[2]) < share[3]) {
            for (std::size_t n = 1 + random() % 5; n > 0; --n) input += static_cast<char>(0xC2 + random() % 62);
        } else {
            input += static_cast<char>(random() % 256);
        }
    }
    return input;
}

TEST(Kernels, EachTakesTheStepsByteByByteCallByCall) {
    std::mt19937 random(1931);
    std::vector<std::set<int>> stops(app::available_kernels().size());
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE("input " + std::to_string(i));
        const std::string table = random_table(random);
        const std::string input = random_input(random);
        expect_every_kernel(input, table, static_cast<std::uint32_t>(random()), stops);
        if (HasFatalFailure()) return;
    }
    // Every stop came up for every kernel: the inputs reach them all.
    for (std::size_t k = 0; k < stops.size(); ++k) EXPECT_EQ(stops[k].size(), 4u) << app::available_kernels()[k].name;
}

// Inputs made for the paths of the vector kernels that text in one script
// reaches seldom, each repeated at every offset of a 64-byte block.
struct Row {
    const char* name = "";
    const char* unit = "";  // repeated to `bytes`
    std::size_t bytes = 0;
    const char* tail = "";  // after the repeats
    bool table_zero = false;  // every entry 0 (else 1, but 0 for the pairs E2 80 and E2 82: quotes, dashes, the euro)
};

TEST(Kernels, RowsThatReachTheirOwnPaths) {
    const Row rows[] = {
        {.name = "German with a euro sign", .unit = "Gr\xC3\xBC\xC3\x9F" "e f\xC3\xBCr 12,50 \xE2\x82\xAC\r\n", .bytes = 3000},
        {.name = "a stretch that ends in a pair", .unit = "abc\xC3\xA4", .bytes = 200, .tail = "\xC3\xA4"},
        {.name = "an unmapped pair at the last byte", .unit = "Stra\xC3\x9F" "e ", .bytes = 700, .tail = "\xE2\x80\x9C"},
        {.name = "punctuation of three bytes in every block", .unit = "\xE2\x80\x9E" "Zitat\xE2\x80\x9C \xE2\x80\x93 ",
         .bytes = 2000},
        {.name = "runs of bytes above 193", .unit = "\xC3\xC3\xA4\xD0\xD0\xD0\xB1x", .bytes = 1500},
        {.name = "leads of many rows", .unit = "\xC4\x8D\xCE\xB1\xD0\xB6\xD7\x90\xD9\x85\xE0\xA4\x95" "a", .bytes = 2500},
        {.name = "every pair unmapped", .unit = "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 ", .bytes = 5000, .table_zero = true},
        {.name = "a lead as the last byte", .unit = "plain text ", .bytes = 1100, .tail = "\xC3"},
    };
    std::vector<std::set<int>> stops(app::available_kernels().size());
    std::string mapped(65535, '\x01');
    mapped[0xE2 * 256 + 0x82 - 1] = '\0';
    mapped[0xE2 * 256 + 0x80 - 1] = '\0';
    const std::string unmapped(65535, '\0');
    std::uint32_t seed = 1;
    for (const Row& row : rows) {
        for (std::size_t shift = 0; shift < 64; shift += 7) {
            SCOPED_TRACE(std::string(row.name) + ", shifted by " + std::to_string(shift));
            std::string input(shift, 'a');
            while (input.size() < row.bytes) input += row.unit;
            input += row.tail;
            expect_every_kernel(input, row.table_zero ? unmapped : mapped, seed++, stops);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(Kernels, ThePlainOneFirstAndTheChosenOneLast) {
    const std::span<const app::Kernel> kernels = app::available_kernels();
    ASSERT_FALSE(kernels.empty());
    EXPECT_STREQ(kernels.front().name, "plain");
    EXPECT_EQ(kernels.back().convert, app::convert_span_for_this_machine());
}

}  // namespace
