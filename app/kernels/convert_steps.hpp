// The steps over a span of bytes, written once for every kernel: `Vec` copies a vector
// of bytes and tells where the first byte that may open a pair stands in it.
// Included by one file per instruction set. Everything here is in an unnamed
// namespace: each of those files is built for its own instruction set, and
// gets a copy of its own (a shared copy could hold another file's instructions).
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/kernels/kernel.hpp"
#include "table/format.hpp"

namespace app::kernels {
namespace {

// The entry of the pair (lead, second): table::pair_index, written here
// again so that no function outside this namespace is called.
inline std::size_t index_of(unsigned lead, unsigned second) { return (lead - table::first_lead) * 256 + second; }
static_assert(table::pair_index(0xC3, 0xA4) == (0xC3 - table::first_lead) * 256 + 0xA4);

// The entry of the pair whose two bytes stand at `at`.
inline char entry_at(const char* entries, const unsigned char* at) { return entries[index_of(at[0], at[1])]; }

inline std::size_t smaller(std::size_t a, std::size_t b) { return a < b ? a : b; }

// Where fewer than a vector's bytes are left before the end of the input:
// the same as Vec::first, a byte at a time over the `left` bytes there.
template <bool exact>
inline std::size_t first_of_last(const unsigned char* from, char* out, std::size_t left, std::size_t width) {
    for (std::size_t at = 0; at < left; ++at) {
        out[at] = static_cast<char>(from[at]);
        if (from[at] > (exact ? table::highest_single : 0x7Fu)) return at;
    }
    return width;
}

// The second byte of the pair the last span left open, if there is one and
// its byte is there. True when the kernel stops with `stop` right after it.
inline bool take_open_pair(Span& span, const char* entries, SpanStop& stop) {
    if (span.pending == 0 || span.from == span.end) return false;
    if (span.out == span.out_end) {
        stop = SpanStop::room_full;
        return true;
    }
    if (entries == nullptr) {
        stop = SpanStop::needs_table;
        return true;
    }
    const unsigned char pair[2] = {static_cast<unsigned char>(span.pending), *span.from++};
    const char entry = entry_at(entries, pair);
    *span.out++ = entry;
    span.pending = 0;
    if (entry == '\0') {
        span.unmapped[span.unmapped_count++] = {static_cast<std::uint32_t>(span.out - 1 - span.room), pair[0], pair[1]};
        if (span.unmapped_count == span.unmapped_room) {
            stop = SpanStop::unmapped_full;
            return true;
        }
    }
    return false;
}

// Vec::width bytes at a time: Vec::first(from, out) copies them from `from`
// to `out` and returns the place of the first byte from 0xC2 up (Vec::exact)
// or from 0x80 up (not exact: the caller looks again), or width for none.
// The vectors read only where the input has width bytes left, and write up
// to width bytes past the room's end (kernel.hpp: the slack).
template <typename Vec, bool with_table>
inline SpanStop steps(Span& span, const char* entries) {
    constexpr std::size_t width = Vec::width;
    static_assert(width <= slack_bytes);
    const unsigned char* from = span.from;
    const unsigned char* const end = span.end;
    char* out = span.out;
    char* const out_end = span.out_end;
    SpanStop stop = SpanStop::done;
    const auto note = [&](const unsigned char* pair) {
        span.unmapped[span.unmapped_count++] = {static_cast<std::uint32_t>(out - 1 - span.room), pair[0], pair[1]};
        return span.unmapped_count == span.unmapped_room;
    };
    while (true) {
        // The input that may be taken before the bounds are looked at again:
        // no more bytes than the room holds (a pair gives one byte for two,
        // so the output never overtakes the input), and not the last input
        // byte, so that every lead found before `limit` has its second byte.
        const auto input = static_cast<std::size_t>(end - from);
        if (input < 2) break;
        const auto room = static_cast<std::size_t>(out_end - out);
        const unsigned char* const limit = from + smaller(input - 1, room);
        if (limit == from) break;
        while (from < limit) {
            const auto ahead = static_cast<std::size_t>(end - from);
            std::size_t at = ahead >= width ? Vec::first(from, out) : first_of_last<Vec::exact>(from, out, ahead, width);
            if (at == width || from + at >= limit) {
                // No lead in the vector, or none before the limit.
                const std::size_t stretch = smaller(static_cast<std::size_t>(limit - from), width);
                if (at >= stretch) {
                    from += stretch;
                    out += stretch;
                    continue;
                }
            }
            from += at;
            out += at;
            if constexpr (!Vec::exact) {
                if (*from <= table::highest_single) {
                    // 0x80 to 0xC1: goes out as it stands (the vector copied it).
                    ++from;
                    ++out;
                    continue;
                }
            }
            if constexpr (!with_table) {
                stop = SpanStop::needs_table;
                goto leave;
            } else {
                // This pair, and the pairs that follow it straight on (text in
                // a script with no plain letters between its characters): no
                // vector for them. `limit` keeps each second byte in the span.
                do {
                    const char entry = entry_at(entries, from);
                    *out++ = entry;
                    from += 2;
                    if (entry == '\0' && note(from - 2)) {
                        stop = SpanStop::unmapped_full;
                        goto leave;
                    }
                } while (from < limit && *from > table::highest_single);
            }
        }
    }
    if (from < end) {
        // The last byte of the span, or the first one that found no room.
        const bool last = from + 1 == end;
        if (last && *from > table::highest_single) {
            span.pending = *from++;  // its second byte starts the next span
        } else if (last && out < out_end) {
            *out++ = static_cast<char>(*from++);
        } else {
            stop = SpanStop::room_full;
        }
    }
leave:
    span.from = from;
    span.out = out;
    return stop;
}

template <typename Vec>
inline SpanStop convert_steps(Span& span, const char* entries) {
    SpanStop stop = SpanStop::done;
    if (take_open_pair(span, entries, stop)) return stop;
    return entries != nullptr ? steps<Vec, true>(span, entries) : steps<Vec, false>(span, nullptr);
}

}  // namespace
}  // namespace app::kernels
