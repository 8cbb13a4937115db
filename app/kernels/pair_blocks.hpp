// The steps of the kernels that compact: 64 input bytes at a time, with no
// branch per pair. Each block is read as it stands; each pair's table entry
// takes the place of its lead, and the second bytes are squeezed out, so
// the block goes out in one store. The entries come from a vector lookup in
// table rows held in registers (the rows of a few leads, for seconds 0x80
// to 0xBF: what text in one script uses); a pair outside them is looked up
// on its own in the same block.
//
// Invariants, as the loop's steps have them (kernel.hpp):
// - a block starts where a step starts, or right after a lead that the
//   block before took (that byte is its pair's second), so the first other
//   byte above 193 in it is a lead;
// - the places taken are those with another input byte after them, as many
//   as the room holds: where the room ends inside a block, the block is cut
//   after the byte that fills it (a lead there takes its second with it),
//   or the steps take the room's last bytes (Isa::steps_at_room_end);
// - where `unmapped` gets full, the block is cut after that pair, and the
//   kernel stops there.
// Included by one file per instruction set; `Isa` brings the vectors.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "app/kernels/convert_steps.hpp"

namespace app::kernels {
namespace {

inline constexpr std::size_t block_bytes = 64;

inline unsigned ones(std::uint64_t bits) { return static_cast<unsigned>(__builtin_popcountll(bits)); }
inline unsigned lowest(std::uint64_t bits) { return static_cast<unsigned>(__builtin_ctzll(bits)); }
// The places below `count`, and the places up to `last`.
inline std::uint64_t below(std::size_t count) {
    return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}
inline std::uint64_t through(unsigned last) { return below(std::size_t{last} + 1); }

// The leads among bytes above 193 where such bytes stand side by side: in
// each run of them the first opens a pair and the second completes it, so
// the leads are every other byte from the start of the run.
inline std::uint64_t leads_in_runs(std::uint64_t high) {
    constexpr std::uint64_t even = 0x5555555555555555u;
    const std::uint64_t starts = high & ~(high << 1);
    // Adding a run's first bit clears the run: the runs that start at an
    // even place.
    const std::uint64_t even_runs = high & ~(high + (starts & even));
    return (even_runs & even) | (high & ~even_runs & ~even);
}

// The rows for a lead whose pair the lookup missed, if its second byte is
// one that rows hold.
template <typename Isa>
inline bool rows_for_missed(const unsigned char* from, std::uint64_t missed, unsigned& first_lead) {
    for (; missed != 0; missed &= missed - 1) {
        const unsigned at = lowest(missed);
        if ((from[at + 1] & 0xC0u) == 0x80u) {
            first_lead = Isa::rows_for(from[at]);
            return true;
        }
    }
    return false;
}

// The entries of the leads that the rows missed, one at a time. Where they
// outnumber the leads found, returns the first lead of the rows to take
// from now on (those of the first of them), else 0.
template <typename Isa>
inline unsigned look_up_missed(typename Isa::Block& block, unsigned rows_lead, const char* entries,
                               const unsigned char* from, std::uint64_t missed, std::uint64_t looked_up) {
    for (std::uint64_t left = missed; left != 0; left &= left - 1) {
        const unsigned at = lowest(left);
        block.set(at, entry_at(entries, from + at));
    }
    unsigned first_lead = 0;
    if (ones(missed) > ones(looked_up) && rows_for_missed<Isa>(from, missed, first_lead) && first_lead != rows_lead)
        return first_lead;
    return 0;
}

// The one lead that the rows missed, if only one (punctuation, mostly), set
// with no branch on which (with none, an entry that is there, the first,
// set nowhere); returns the leads still missed.
template <typename Isa>
inline std::uint64_t look_up_one_missed(typename Isa::Block& block, const char* entries, const unsigned char* from,
                                        std::uint64_t missed) {
    if (missed == 0 || (missed & (missed - 1)) != 0) return missed;
    const unsigned at = missed == 0 ? 0 : lowest(missed);
    const std::size_t index = missed == 0 ? 0 : index_of(from[at], from[at + 1]);
    block.set(at, entries[index], missed != 0);
    return 0;
}

// What a block takes: its leads, each with its pair's entry set in the
// block (from the rows where they hold it, else on its own), the places it
// keeps (a lead's keeps its entry, its second byte's goes), the pairs
// written as 0 among them, and whether its last byte is a lead whose second
// byte starts the next block. `carry`: its first byte is the second byte of
// the block before's last lead; `takeable`: the places it may take. Where no
// two bytes above 193 stand side by side (text mostly), each one is a lead
// but a carried first byte, and the block's last byte is a lead or not
// whatever the block before found: the blocks do not wait for one another.
struct Taken {
    std::uint64_t leads = 0;
    std::uint64_t keep = 0;
    std::uint64_t zero = 0;
    std::uint64_t carry = 0;
};

// Inlined in both of its loops, which keeps the block in registers.
template <typename Isa>
[[gnu::always_inline]] inline Taken take_block(typename Isa::Block& block, typename Isa::Rows& rows,
                                               const char* entries, const unsigned char* from, std::uint64_t carry,
                                               std::uint64_t takeable) {
    Taken t;
    const std::uint64_t high = block.high() & takeable;
    t.leads = high & ~carry;
    t.carry = high >> 63;
    const bool runs = (high & (high << 1)) != 0;
    if (runs) {
        t.leads = leads_in_runs(t.leads);
        t.carry = t.leads >> 63;
    }
    std::uint64_t missed = t.leads & ~block.look_up(rows, t.leads, runs);
    if constexpr (Isa::rows_miss_punctuation) missed = look_up_one_missed<Isa>(block, entries, from, missed);
    if (missed != 0) {
        const unsigned lead = look_up_missed<Isa>(block, rows.first_lead, entries, from, missed, t.leads & ~missed);
        if (lead != 0) rows = typename Isa::Rows(entries, lead);
    }
    t.keep = takeable & ~(t.leads << 1) & ~carry;
    t.zero = block.zeros() & t.leads;
    return t;
}

// Notes the pairs written as 0, the block's output going to `out`.
inline void note_zeros(Span& span, const unsigned char* from, const char* out, std::uint64_t keep, std::uint64_t zero) {
    const auto placed = static_cast<std::uint32_t>(out - span.room);
    Unmapped* const list = span.unmapped;
    std::size_t count = span.unmapped_count;
    for (; zero != 0; zero &= zero - 1) {
        // The places kept before `at` (which is kept: a lead's place holds its entry).
        const unsigned at = lowest(zero);
        list[count++] = {placed + ones(keep << (63 - at)) - 1, from[at], from[at + 1]};
    }
    span.unmapped_count = count;
}

// Cuts a block's `taken` places down to those up to the one that fills the
// room (with its second byte, where it is a lead), and those up to the pair
// that fills `unmapped`. True where `unmapped` got full.
inline bool cut_to_room(Span& span, std::size_t room, Taken& taken, unsigned (*nth)(std::uint64_t, std::size_t)) {
    const auto keep_through = [&](std::uint64_t places) {
        taken.keep &= places;
        taken.leads &= places;
        taken.zero &= places;
    };
    if (ones(taken.keep) > room) {
        const unsigned at = nth(taken.keep, room - 1);
        keep_through(through(at + static_cast<unsigned>((taken.leads >> at) & 1)));
    }
    assert(ones(taken.keep) <= room);
    const std::size_t free = span.unmapped_room - span.unmapped_count;
    if (ones(taken.zero) < free) return false;
    keep_through(through(nth(taken.zero, free - 1) + 1));
    assert(ones(taken.zero) == free);
    return true;
}

// The blocks of the span, to its end or a stop.
//
// Whole blocks go 64 bytes apart, each with another input byte after it,
// while the room takes a block whole: a lead at a block's last place takes
// the next block's first byte with it (the carry). Then, for the room's last
// bytes and the input's last ones, blocks read with care, each cut after the
// byte that fills the room, and where `unmapped` gets full; but where less
// than a block's room is left before the input's last block, the steps
// take the rest (`steps`). What the blocks leave otherwise is at most the
// span's last byte, or input where the room is full.
// Isa::steps_where_pairs_warn: a block whose every pair is written as 0 (and
// warned about) ends the blocks (`warnings`): the steps are faster there.
// Isa::rows_miss_punctuation: the rows miss a pair in many blocks of text
// (its punctuation of three bytes). Isa::steps_at_room_end: the steps take
// the room's last bytes.
enum class BlocksEnd { done, room_full, unmapped_full, warnings, steps };

template <typename Isa>
inline BlocksEnd pair_blocks(Span& span, const char* entries) {
    const unsigned char* from = span.from;
    const unsigned char* const end = span.end;
    char* out = span.out;
    char* const out_end = span.out_end;
    typename Isa::Rows rows(entries, Isa::rows_for(span.lookup_lead != 0 ? span.lookup_lead : table::first_lead));
    BlocksEnd ends = BlocksEnd::done;
    std::uint64_t carry = 0;
    // As many whole blocks as surely fit in the room, counted before they
    // start: the loop then looks at neither bound.
    for (std::size_t blocks = 1; blocks != 0 && ends == BlocksEnd::done;) {
        // Each with another input byte after it.
        const auto input = static_cast<std::size_t>(end - from);
        blocks = smaller(static_cast<std::size_t>(out_end - out) / block_bytes, input > 0 ? (input - 1) / block_bytes : 0);
        for (std::size_t count = 0; count < blocks; ++count) {
            typename Isa::Block block(from);
            Taken t = take_block<Isa>(block, rows, entries, from, carry, ~std::uint64_t{0});
            if (t.zero != 0) {
                // Pairs written as 0: text mostly has none.
                if (ones(t.zero) >= span.unmapped_room - span.unmapped_count) {
                    cut_to_room(span, block_bytes, t, Isa::nth);
                    note_zeros(span, from, out, t.keep, t.zero);
                    block.put_kept(t.keep, out);
                    out += ones(t.keep);
                    from += carry + ones(t.keep) + ones(t.leads);
                    carry = 0;
                    ends = BlocksEnd::unmapped_full;
                    break;
                }
                note_zeros(span, from, out, t.keep, t.zero);
            }
            block.put_kept(t.keep, out);
            out += ones(t.keep);
            from += block_bytes;
            carry = t.carry;
            if constexpr (Isa::steps_where_pairs_warn) {
                // Every pair of the block written as 0: text the table does not
                // hold, where a warning is due every few bytes.
                if (t.zero == t.leads && (t.zero & (t.zero - 1)) != 0) {
                    ends = BlocksEnd::warnings;
                    break;
                }
            }
        }
    }
    from += carry;
    while (ends == BlocksEnd::done) {
        const auto input = static_cast<std::size_t>(end - from);
        const auto room = static_cast<std::size_t>(out_end - out);
        if (input < 2 || room == 0) break;
        if (Isa::steps_at_room_end && input > block_bytes && room < block_bytes) {
            // The room's last bytes: where a block costs much, the steps take
            // them for less than a block whose most bytes wait for the next room.
            ends = BlocksEnd::steps;
            break;
        }
        typename Isa::Block block(from, input);
        Taken t = take_block<Isa>(block, rows, entries, from, 0, below(smaller(input - 1, block_bytes)));
        if (cut_to_room(span, room, t, Isa::nth)) ends = BlocksEnd::unmapped_full;
        if (t.zero != 0) note_zeros(span, from, out, t.keep, t.zero);
        block.put_kept(t.keep, out);
        out += ones(t.keep);
        from += ones(t.keep) + ones(t.leads);
    }
    if (ends == BlocksEnd::done && from < end) {
        // The span's last byte, or input that found no room.
        if (end - from == 1 && *from > table::highest_single) {
            span.pending = *from++;  // its second byte starts the next span
        } else if (end - from == 1 && out < out_end) {
            *out++ = static_cast<char>(*from++);
        } else {
            ends = BlocksEnd::room_full;
        }
    }
    assert(from <= end && out <= out_end && span.unmapped_count <= span.unmapped_room);
    span.from = from;
    span.out = out;
    span.lookup_lead = rows.first_lead;
    return ends;
}

// The steps over the next `span.steps_before_blocks` bytes at most, as if the
// span ended there; true where they stopped the call (`stop`). Where the
// stretch ends before the span, a lead left open at its end is given back:
// its second byte is still input.
template <typename Scan>
inline bool steps_for_a_stretch(Span& span, const char* entries, SpanStop& stop) {
    const unsigned char* const start = span.from;
    const unsigned char* const end = span.end;
    const auto stretch = smaller(span.steps_before_blocks, static_cast<std::size_t>(end - start));
    span.end = start + stretch;
    stop = steps<Scan, true>(span, entries);
    if (span.end != end && span.from == span.end && span.pending != 0) {
        --span.from;
        span.pending = 0;
    }
    span.end = end;
    span.steps_before_blocks -= static_cast<std::size_t>(span.from - start);
    return stop != SpanStop::done || span.from == end;
}

// A kernel of blocks: the open pair, the steps where no table is read yet,
// and the blocks (and the steps for stretches of text where every pair
// warns, where the instruction set is faster so).
template <typename Isa, typename Scan>
inline SpanStop convert_blocks(Span& span, const char* entries) {
    constexpr std::size_t warning_stretch = 2048;
    SpanStop stop = SpanStop::done;
    if (take_open_pair(span, entries, stop)) return stop;
    if (entries == nullptr) return steps<Scan, false>(span, nullptr);
    while (true) {
        if (span.steps_before_blocks > 0 && steps_for_a_stretch<Scan>(span, entries, stop)) return stop;
        switch (pair_blocks<Isa>(span, entries)) {
        case BlocksEnd::done: return SpanStop::done;
        case BlocksEnd::room_full: return SpanStop::room_full;
        case BlocksEnd::unmapped_full: return SpanStop::unmapped_full;
        case BlocksEnd::steps: return steps<Scan, true>(span, entries);
        case BlocksEnd::warnings: break;
        }
        span.steps_before_blocks = warning_stretch;
    }
}

}  // namespace
}  // namespace app::kernels
