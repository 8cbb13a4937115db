// The steps over a span of bytes, written once for every kernel: `Vec` copies a vector
// of bytes and tells where the first byte that may open a pair stands in it.
// Included by one file per instruction set.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/kernels/kernel.hpp"
#include "table/format.hpp"

namespace app::kernels {

// The entry of the pair whose two bytes stand at `at`: one 16-bit load,
// swapped into lead x 256 + second.
inline char entry_at(const char* entries, const unsigned char* at) {
    std::uint16_t bytes = 0;
    std::memcpy(&bytes, at, 2);
    const unsigned pair = std::endian::native == std::endian::little ? __builtin_bswap16(bytes) : bytes;
    return entries[static_cast<std::ptrdiff_t>(pair) - table::position(table::first_lead, 0)];
}

// Vec::width bytes at a time: Vec::first(from, out) copies them from `from`
// to `out` and returns the place of the first byte from 0xC2 up (Vec::exact)
// or from 0x80 up (not exact: the caller looks again), or width for none.
// The vectors may read up to width bytes past the input's end and write up
// to width bytes past the room's end (kernel.hpp: the slack).
template <typename Vec, bool with_table>
inline SpanStop steps(Span& r, const char* entries) {
    constexpr std::size_t width = Vec::width;
    const unsigned char* from = r.from;
    const unsigned char* const end = r.end;
    char* out = r.out;
    char* const out_end = r.out_end;
    SpanStop stop = SpanStop::done;
    const auto note = [&](const unsigned char* pair) {
        r.unmapped[r.unmapped_count++] = {static_cast<std::uint32_t>(out - 1 - r.room), pair[0], pair[1]};
        return r.unmapped_count == r.unmapped_room;
    };
    while (true) {
        // The input that may be taken before the bounds are looked at again:
        // no more bytes than the room holds (a pair gives one byte for two,
        // so the output never overtakes the input), and not the last input
        // byte, so that every lead found before `limit` has its second byte.
        const auto input = static_cast<std::size_t>(end - from);
        if (input < 2) break;
        const auto room = static_cast<std::size_t>(out_end - out);
        const unsigned char* const limit = from + (input - 1 < room ? input - 1 : room);
        if (limit == from) break;
        while (from < limit) {
            std::size_t at = Vec::first(from, out);
            if (at == width || from + at >= limit) {
                // No lead in the vector, or none before the limit.
                const auto left = static_cast<std::size_t>(limit - from);
                const std::size_t span = left < width ? left : width;
                if (at >= span) {
                    from += span;
                    out += span;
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
                // vector for them. `limit` keeps each second byte in the span
                // (and the byte at `limit` is still input, so it can be looked at).
                do {
                    const char entry = entry_at(entries, from);
                    *out++ = entry;
                    from += 2;
                    if (entry == '\0' && note(from - 2)) {
                        stop = SpanStop::unmapped_full;
                        goto leave;
                    }
                } while (*from > table::highest_single && from < limit);
            }
        }
    }
    if (from < end) {
        // The last byte of the span, or the first one that found no room.
        const bool last = from + 1 == end;
        if (last && *from > table::highest_single) {
            r.pending = *from++;  // its second byte starts the next span
        } else if (last && out < out_end) {
            *out++ = static_cast<char>(*from++);
        } else {
            stop = SpanStop::room_full;
        }
    }
leave:
    r.from = from;
    r.out = out;
    return stop;
}

template <typename Vec>
inline SpanStop convert_steps(Span& r, const char* entries) {
    if (r.pending != 0 && r.from < r.end) {
        // The second byte of the pair the last span left open.
        if (r.out == r.out_end) return SpanStop::room_full;
        if (entries == nullptr) return SpanStop::needs_table;
        const unsigned char pair[2] = {static_cast<unsigned char>(r.pending), *r.from++};
        const char entry = entry_at(entries, pair);
        *r.out++ = entry;
        r.pending = 0;
        if (entry == '\0') {
            r.unmapped[r.unmapped_count++] = {static_cast<std::uint32_t>(r.out - 1 - r.room), pair[0], pair[1]};
            if (r.unmapped_count == r.unmapped_room) return SpanStop::unmapped_full;
        }
    }
    return entries != nullptr ? steps<Vec, true>(r, entries) : steps<Vec, false>(r, nullptr);
}

}  // namespace app::kernels
