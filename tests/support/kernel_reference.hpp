// The conversion's steps one byte at a time over a whole input, written from
// the table format and the loop's steps alone: a byte above 193 opens a
// pair, the next byte completes it whatever its value, and the pair becomes
// the table file's byte at offset lead x 256 + second - 1 (0 past the file's
// end); every other byte is written as it stands. Each write of a byte that
// arrives while the 512-byte output buffer is full makes the buffer a
// write-out first, after the warning of the pair being written. What every
// kernel, driven as the loop drives it, gives over the input, however its
// calls cut the input and the output's rooms. Header-only, for the fuzz
// targets too; it calls nothing of the tool's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

// A write-out made due: the file's length then (the bytes given before the
// write that made it due), whether that write was of a pair's table byte
// (else of a byte as it stood), and how many warnings were written before it.
struct WriteOutDue {
    std::uint64_t at = 0;
    bool table_byte = false;
    std::size_t warnings = 0;
    bool operator==(const WriteOutDue&) const = default;
};

// What a conversion of the whole input gives: the output, each pair written
// as 0 (its place in the output, lead x 256 + second), the lead left open at
// the end, and the write-outs made due.
struct KernelResult {
    std::string output;
    std::vector<std::pair<std::size_t, unsigned>> unmapped;
    unsigned pending = 0;
    std::vector<WriteOutDue> write_outs;
    bool operator==(const KernelResult&) const = default;
};

// The entry of the pair (lead, second) in the table file `table`.
inline char table_entry(std::string_view table, unsigned lead, unsigned second) {
    const std::size_t offset = std::size_t{lead} * 256 + second - 1;
    return offset < table.size() ? table[offset] : '\0';
}

// The steps over `input` with the table file `table`, into an output file
// that `given_before` bytes were given to already (the buffer holds the last
// of them, up to 512). A break that comes while warning `break_at` (1 the
// first) is written ends the steps there: that pair's byte is not written
// (the next step's keyboard poll ends the run), and no lead stays open.
inline KernelResult steps_by_byte(std::string_view input, std::string_view table, std::size_t given_before = 0,
                                  std::size_t break_at = 0) {
    KernelResult r;
    std::uint64_t length = given_before;
    const auto write = [&](char byte, bool table_byte) {
        if (length > 0 && length % 512 == 0) r.write_outs.push_back({length, table_byte, r.unmapped.size()});
        r.output += byte;
        ++length;
    };
    for (const char c : input) {
        const auto byte = static_cast<unsigned char>(c);
        if (r.pending != 0) {
            const char entry = table_entry(table, r.pending, byte);
            if (entry == '\0') r.unmapped.emplace_back(r.output.size(), r.pending * 256 + byte);
            if (entry == '\0' && r.unmapped.size() == break_at) {
                r.pending = 0;
                break;
            }
            write(entry, true);
            r.pending = 0;
        } else if (byte > 193) {
            r.pending = byte;
        } else {
            write(c, false);
        }
    }
    return r;
}

}  // namespace testing_support
