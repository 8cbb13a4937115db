// The conversion kernels, each one this machine can run (the plain one
// everywhere), against the steps written byte by byte: call by call the same
// stop, the same bytes taken and written, the same pairs noted as 0 at the
// same places, the same lead left open; and over a whole input the same
// output as the steps over it in one go. Random inputs (text in several
// scripts, runs of bytes above 193, random bytes), random tables (some with
// no entry at all), cut into random spans, each into random rooms (some of
// many 512-byte blocks). Each span's input and the table end right before a
// page that cannot be read, each room's slack right before a page that
// cannot be written.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/kernels/kernel.hpp"
#include "support/kernel_reference.hpp"
#include "table/format.hpp"

namespace {

using testing_support::KernelResult;
using testing_support::steps_by_byte;

// One call of a kernel, byte by byte: a byte is taken while the room has
// space and another input byte follows; the last byte alone, a lead there
// left open.
app::SpanStop reference_call(app::Span& r, const char* entries) {
    // Each byte written at the next edge of the room's blocks is noted there.
    const auto at_edge = [&](bool pair) {
        if (r.next_edge != r.out) return;
        r.edge_pairs |= std::uint64_t{pair} << r.edges;
        ++r.edges;
        r.next_edge += app::edge_bytes;
    };
    const auto take_pair = [&](unsigned lead, unsigned second) {
        const char entry = entries[table::pair_index(lead, second)];
        at_edge(true);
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
        if (byte <= table::highest_single) {
            at_edge(false);
            *r.out++ = static_cast<char>(*r.from++);
            continue;
        }
        if (entries == nullptr) return app::SpanStop::needs_table;
        r.from += 2;
        if (take_pair(byte, r.from[-1])) return app::SpanStop::unmapped_full;
    }
    if (r.end - r.from == 1 && *r.from > table::highest_single) {
        r.pending = *r.from++;
    } else if (r.end - r.from == 1 && r.out < r.out_end) {
        at_edge(false);
        *r.out++ = static_cast<char>(*r.from++);
    } else if (r.from < r.end) {
        return app::SpanStop::room_full;
    }
    return app::SpanStop::done;
}

// Memory whose end is followed by a page that cannot be touched.
class Guarded {
public:
    explicit Guarded(std::size_t bytes) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        size_ = (bytes + page - 1) / page * page + page;
        void* memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(memory, MAP_FAILED);
        base_ = static_cast<char*>(memory);
        EXPECT_EQ(mprotect(base_ + size_ - page, page, PROT_NONE), 0);
        end_ = base_ + size_ - page;
    }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    ~Guarded() { munmap(base_, size_); }
    char* end() const { return end_; }

private:
    char* base_ = nullptr;
    char* end_ = nullptr;
    std::size_t size_ = 0;
};

constexpr std::size_t most_span = 20000;
constexpr std::size_t most_room = (app::most_edges + 1) * app::edge_bytes;

// The state of a call that both ways must leave alike.
void expect_same(const app::Span& got, const app::Span& want, app::SpanStop got_stop, app::SpanStop want_stop) {
    ASSERT_EQ(static_cast<int>(got_stop), static_cast<int>(want_stop));
    ASSERT_EQ(got.from - got.end, want.from - want.end);
    ASSERT_EQ(got.out - got.room, want.out - want.room);
    ASSERT_EQ(std::string(got.room, got.out), std::string(want.room, want.out));
    ASSERT_EQ(got.pending, want.pending);
    ASSERT_EQ(got.edges, want.edges) << "edges of the room's blocks passed";
    ASSERT_EQ(got.edge_pairs, want.edge_pairs) << "which of them a table byte";
    ASSERT_EQ(got.next_edge == nullptr, want.next_edge == nullptr);
    if (got.next_edge != nullptr) {
        ASSERT_EQ(got.next_edge - got.room, want.next_edge - want.room);
    }
    ASSERT_EQ(got.unmapped_count, want.unmapped_count);
    for (std::size_t i = 0; i < got.unmapped_count; ++i) {
        ASSERT_EQ(got.unmapped[i].at, want.unmapped[i].at) << "unmapped " << i;
        ASSERT_EQ(got.unmapped[i].lead, want.unmapped[i].lead);
        ASSERT_EQ(got.unmapped[i].second, want.unmapped[i].second);
    }
}

// The kernel over the input in spans of random length, each into rooms of
// random size, as the loop drives it; each call also made by the reference.
KernelResult with_kernel(app::ConvertSpan kernel, const std::string& input, const char* entries, std::mt19937& random,
                         std::set<int>& stops) {
    static Guarded span_memory(most_span);
    static Guarded room_memory(most_room + app::slack_bytes);
    static Guarded reference_room(most_room + app::slack_bytes);
    KernelResult r;
    std::size_t taken = 0;
    bool table_read = random() % 2 == 0;
    unsigned lookup_lead = 0;
    std::vector<app::Unmapped> unmapped(1 + random() % 64);
    std::vector<app::Unmapped> reference_unmapped(unmapped.size());
    while (taken < input.size()) {
        const std::size_t length =
            std::min(input.size() - taken, std::size_t{1} + random() % (random() % 4 == 0 ? most_span : 5000));
        auto* const from = reinterpret_cast<unsigned char*>(span_memory.end()) - length;
        std::memcpy(from, input.data() + taken, length);
        app::Span span;
        span.from = from;
        span.end = from + length;
        span.pending = r.pending;
        span.unmapped = unmapped.data();
        span.unmapped_room = unmapped.size();
        span.lookup_lead = lookup_lead;
        while (span.from < span.end) {
            const std::size_t kind = random() % 8;
            const std::size_t room = kind == 0 ? random() % 4 : kind == 1 ? random() % most_room : random() % 600;
            span.room = span.out = room_memory.end() - app::slack_bytes - room;
            span.out_end = span.out + room;
            span.unmapped_count = 0;
            // The room starts anywhere in a block, as the loop's does; at
            // most most_edges edges lie in it.
            const std::size_t first_edge = random() % app::edge_bytes;
            const bool edges = random() % 4 != 0 && room / app::edge_bytes < app::most_edges;
            span.next_edge = edges ? span.room + first_edge : nullptr;
            span.edges = 0;
            span.edge_pairs = 0;
            app::Span want = span;
            want.room = want.out = reference_room.end() - app::slack_bytes - room;
            want.out_end = want.out + room;
            want.next_edge = edges ? want.room + first_edge : nullptr;
            want.unmapped = reference_unmapped.data();
            const char* const table = table_read ? entries : nullptr;
            const app::SpanStop stop = kernel(span, table);
            const app::SpanStop want_stop = reference_call(want, table);
            stops.insert(static_cast<int>(stop));
            expect_same(span, want, stop, want_stop);
            if (testing::Test::HasFatalFailure()) return r;
            for (std::size_t i = 0; i < span.unmapped_count; ++i)
                r.unmapped.emplace_back(r.output.size() + span.unmapped[i].at,
                                        span.unmapped[i].lead * 256u + span.unmapped[i].second);
            r.output.append(span.room, static_cast<std::size_t>(span.out - span.room));
            if (stop == app::SpanStop::needs_table) table_read = true;
        }
        r.pending = span.pending;
        lookup_lead = span.lookup_lead;
        taken += length;
    }
    return r;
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

std::string random_entries(std::mt19937& random) {
    std::string entries(table::pair_entries, '\0');
    const unsigned kind = any_below(random, 4);
    if (kind == 0) return entries;  // a missing table
    const unsigned zero_percent = kind == 1 ? 0 : any_below(random, 100);
    for (char& e : entries)
        if (random() % 100 >= zero_percent) e = static_cast<char>(1 + random() % 255);
    return entries;
}

TEST(Kernels, EachTakesTheStepsByteByByteCallByCall) {
    std::mt19937 random(1931);
    std::vector<std::set<int>> stops(app::available_kernels().size());
    Guarded table_memory(table::pair_entries);
    char* const table = table_memory.end() - table::pair_entries;
    for (int i = 0; i < 300; ++i) {
        const std::string entries = random_entries(random);
        std::memcpy(table, entries.data(), entries.size());
        const std::string input = random_input(random);
        const KernelResult expected = steps_by_byte(input, entries);
        // Every kernel is driven through the same spans and rooms, whatever
        // kernels this machine has.
        const auto drive_seed = static_cast<std::uint32_t>(random());
        std::size_t k = 0;
        for (const app::Kernel& kernel : app::available_kernels()) {
            SCOPED_TRACE(std::string(kernel.name) + ", input " + std::to_string(i));
            std::mt19937 drive(drive_seed);
            const KernelResult got = with_kernel(kernel.convert, input, table, drive, stops[k++]);
            if (HasFatalFailure()) return;
            ASSERT_EQ(got.output, expected.output);
            ASSERT_EQ(got.unmapped, expected.unmapped);
            ASSERT_EQ(got.pending, expected.pending);
        }
    }
    // Every stop came up for every kernel: the inputs reach them all.
    for (std::size_t k = 0; k < stops.size(); ++k) EXPECT_EQ(stops[k].size(), 4u) << app::available_kernels()[k].name;
}

TEST(Kernels, ThePlainOneFirstAndTheChosenOneLast) {
    const std::span<const app::Kernel> kernels = app::available_kernels();
    ASSERT_FALSE(kernels.empty());
    EXPECT_STREQ(kernels.front().name, "plain");
    EXPECT_EQ(kernels.back().convert, app::convert_span_for_this_machine());
}

}  // namespace
