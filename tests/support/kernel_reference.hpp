// The conversion's steps one byte at a time over a whole input: what every
// kernel gives over it, however its calls cut the input and the output's
// rooms. Header-only, for the fuzz targets too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "table/format.hpp"

namespace testing_support {

// What a conversion of the whole input gives: the output, each pair written
// as 0, and the lead left open at the end.
struct KernelResult {
    std::string output;
    std::vector<std::pair<std::size_t, unsigned>> unmapped;  // output place, lead x 256 + second
    unsigned pending = 0;
    bool operator==(const KernelResult&) const = default;
};

// The steps over `input`; `entries` holds every entry a lookup can reach,
// indexed by table::pair_index.
inline KernelResult steps_by_byte(std::string_view input, std::string_view entries) {
    KernelResult r;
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

}  // namespace testing_support
