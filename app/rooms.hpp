// The loop's rooms: many 512-byte blocks of the output buffer at once, which
// a kernel fills, given to the output file afterwards in the order of the
// steps. Where the write-outs' edges fall is decided here, not in the kernels.
//
// - A room starts where the buffer's fill ends and ends at the end of a
//   block, so its edges lie 512 bytes apart, the first one at the end of the
//   buffer.
// - The kernel is called with a room that ends at each edge. Where it stops
//   there with input left (room_full), the next byte it writes is the
//   edge's: a table byte exactly when the next input byte is above 193 (a
//   kernel takes a lead with its second byte, so no pair is open there: a
//   lead is left open only as a span's last byte, where the span is done).
//   An edge is passed only where a call wrote that byte: the block before
//   the edge falls due at its write, whose code location a failure names.
// - The output is then given in the order of the steps: before each edge
//   passed, the warnings of the pairs up to it (the warning of a pair whose
//   byte is the edge's comes before that byte), the block before the edge,
//   and the write-out made due at the edge's write; then the rest.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

#include "app/kernels/kernel.hpp"
#include "app/sites.hpp"
#include "table/format.hpp"

namespace app {

// The distance of two edges: a write-out (the loop ties it to the output
// file's), and how many edges a room holds at most (the loop asks for
// rooms of most_edges + 1 blocks).
inline constexpr std::size_t edge_bytes = 512;
inline constexpr unsigned most_edges = 64;

// What the kernel's calls put into one room.
struct RoomFill {
    SpanStop stop = SpanStop::done;  // of the last call
    std::size_t first_edge = 0;      // from the start of the room
    unsigned edges = 0;              // the edges passed, at most most_edges
    std::uint64_t edge_pairs = 0;    // bit k: the byte at the k-th edge is a table byte
};

// Fills the room that `span` starts (Span::start_room) with calls of
// `convert`, one for each block's part of it, until a call stops for another
// cause than the edge.
inline RoomFill fill_room(ConvertSpan convert, Span& span, const char* entries) {
    char* const room_end = span.out_end;
    assert(span.out == span.room && room_end > span.room);
    RoomFill fill;
    fill.first_edge = (static_cast<std::size_t>(room_end - span.room) - 1) % edge_bytes + 1;
    char* edge = span.room + fill.first_edge;
    bool at_edge = false;  // the call starts at an edge
    bool pair = false;     // and the byte there will be a table byte
    while (true) {
        span.out_end = edge;
        char* const before = span.out;
        fill.stop = convert(span, entries);
        if (at_edge) {
            if (span.out == before) break;  // its byte is not written yet: not passed
            assert(fill.edges < most_edges);
            fill.edge_pairs |= std::uint64_t{pair} << fill.edges;
            ++fill.edges;
        }
        if (fill.stop != SpanStop::room_full || edge == room_end) break;
        assert(span.out == edge && span.from < span.end && span.pending == 0);
        pair = *span.from > table::highest_single;
        at_edge = true;
        edge += edge_bytes;
    }
    span.out_end = room_end;
    return fill;
}

// Gives what `fill` put into the room to `output`, in the order of the steps.
// `output` has:
//   std::uint64_t length()        every byte given to the file so far;
//   std::size_t warn(pairs, at)   the warning lines of `pairs` (the output at
//                                 each one's step: `at` + its place), returning
//                                 how many were written;
//   bool run_ends()               a break or a quit came by now: the next
//                                 step's keyboard poll ends the run;
//   void give(count)              the next `count` bytes of the room to the file;
//   void fall_due(site)           the full block a write-out, due at `site`.
// Where a break or a quit came by the time a warning was written, only the
// output before that warning's pair is given: the step after it begins with
// the keyboard poll that ends the run. True then.
template <typename Output>
bool give_room(Output& output, const Span& span, const RoomFill& fill) {
    const auto produced = static_cast<std::size_t>(span.out - span.room);
    const std::uint64_t before = output.length();
    std::size_t given = 0;
    std::size_t line = 0;
    for (unsigned k = 0; k <= fill.edges; ++k) {
        const bool edge = k < fill.edges;
        const std::size_t upto = edge ? fill.first_edge + std::size_t{k} * edge_bytes : produced;
        std::size_t last = line;
        while (last < span.unmapped_count && (!edge || span.unmapped[last].at <= upto)) ++last;
        if (last > line) {
            const std::size_t written = output.warn(std::span<const Unmapped>(span.unmapped + line, last - line), before);
            if (output.run_ends()) {
                assert(written > 0);
                output.give(span.unmapped[line + written - 1].at - given);
                return true;
            }
            line = last;
        }
        output.give(upto - given);
        given = upto;
        if (edge) output.fall_due(((fill.edge_pairs >> k) & 1) != 0 ? site::write_table_byte : site::write_byte);
    }
    return false;
}

}  // namespace app
