// The conversion kernels, each one this machine can run (the plain one
// everywhere), against a reference of the steps written byte by byte: the
// same output, the same pairs noted as 0 at the same places, the same lead
// left open, over random inputs cut into random runs and rooms.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "app/kernels/kernel.hpp"
#include "table/format.hpp"

namespace {

struct Result {
    std::string output;
    std::vector<std::pair<std::size_t, unsigned>> unmapped;  // output place, lead x 256 + second
    unsigned pending = 0;
};

// The steps, one byte at a time, over the whole input.
Result reference(const std::string& input, const std::string& entries) {
    Result r;
    for (const char c : input) {
        const auto byte = static_cast<unsigned char>(c);
        if (r.pending != 0) {
            const char entry = entries[table::pair_index(r.pending, byte)];
            if (entry == '\0') r.unmapped.emplace_back(r.output.size(), r.pending * 256 + byte);
            r.output += entry;
            r.pending = 0;
        } else if (byte > table::highest_single) {
            r.pending = byte;
        } else {
            r.output += c;
        }
    }
    return r;
}

// The kernel over the input in runs of random length, each into rooms of
// random size, as the loop drives it; the buffers with their slack.
Result with_kernel(app::ConvertSpan kernel, const std::string& input, const std::string& entries, std::mt19937& random) {
    Result r;
    std::vector<unsigned char> in(input.size() + app::slack_bytes, 0xEE);
    std::copy(input.begin(), input.end(), in.begin());
    std::size_t taken = 0;
    std::vector<app::Unmapped> unmapped(1 + random() % 8);
    while (taken < input.size()) {
        const std::size_t run = std::min(input.size() - taken, std::size_t{1} + random() % 700);
        app::Span core;
        core.from = in.data() + taken;
        core.end = core.from + run;
        core.pending = r.pending;
        core.unmapped = unmapped.data();
        core.unmapped_room = unmapped.size();
        bool table_read = random() % 2 == 0;
        while (core.from < core.end) {
            std::vector<char> room(1 + random() % 600 + app::slack_bytes, '?');
            const std::size_t room_bytes = room.size() - app::slack_bytes;
            core.room = core.out = room.data();
            core.out_end = room.data() + room_bytes;
            core.unmapped_count = 0;
            const app::SpanStop stop = kernel(core, table_read ? entries.data() : nullptr);
            EXPECT_LE(core.out, core.out_end);
            for (std::size_t i = 0; i < core.unmapped_count; ++i)
                r.unmapped.emplace_back(r.output.size() + core.unmapped[i].at,
                                        core.unmapped[i].lead * 256u + core.unmapped[i].second);
            r.output.append(room.data(), static_cast<std::size_t>(core.out - room.data()));
            if (stop == app::SpanStop::needs_table) table_read = true;
        }
        r.pending = core.pending;
        taken += run;
    }
    return r;
}

TEST(Kernels, EachMatchesTheStepsByteByByte) {
    std::mt19937 random(1931);
    for (int i = 0; i < 300; ++i) {
        std::string entries(table::pair_entries, '\0');
        const int zero_percent = static_cast<int>(random() % 100);
        for (char& e : entries)
            if (static_cast<int>(random() % 100) >= zero_percent) e = static_cast<char>(1 + random() % 255);
        std::string input(random() % 5000, '\0');
        const int high_percent = static_cast<int>(random() % 70);
        for (char& c : input)
            c = static_cast<char>(static_cast<int>(random() % 100) < high_percent ? 0x80 + random() % 128 : random() % 0x80);
        const Result expected = reference(input, entries);
        for (const app::Kernel& kernel : app::available_kernels()) {
            SCOPED_TRACE(std::string(kernel.name) + ", input " + std::to_string(i));
            const Result got = with_kernel(kernel.convert, input, entries, random);
            ASSERT_EQ(got.output, expected.output);
            ASSERT_EQ(got.unmapped, expected.unmapped);
            ASSERT_EQ(got.pending, expected.pending);
        }
    }
}

}  // namespace
