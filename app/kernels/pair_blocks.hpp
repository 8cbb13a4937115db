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
//   after the byte that fills it (a lead there takes its second with it);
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

// The entries of the leads that the rows missed, one at a time; where they
// outnumber the leads found, the rows of the first of them from now on.
template <typename Isa>
inline void look_up_missed(typename Isa::Block& block, typename Isa::Rows& rows, const char* entries,
                           const unsigned char* from, std::uint64_t missed, std::uint64_t looked_up) {
    for (std::uint64_t left = missed; left != 0; left &= left - 1) {
        const unsigned at = lowest(left);
        block.set(at, entry_at(entries, from + at));
    }
    unsigned first_lead = 0;
    if (ones(missed) > ones(looked_up) && rows_for_missed<Isa>(from, missed, first_lead) && first_lead != rows.first_lead)
        rows = typename Isa::Rows(entries, first_lead);
}

// The one lead that the rows missed, if only one (punctuation, mostly), set
// with no branch on which (with none, an entry that is there, the first,
// set nowhere); returns the leads still missed.
template <typename Isa>
inline std::uint64_t look_up_one_missed(typename Isa::Block& block, const char* entries, const unsigned char* from,
                                        std::uint64_t missed) {
    if ((missed & (missed - 1)) != 0) return missed;
    const unsigned at = missed == 0 ? 0 : lowest(missed);
    const std::size_t index = missed == 0 ? 0 : index_of(from[at], from[at + 1]);
    block.set(at, entries[index], missed != 0);
    return 0;
}

// The leads among the block's bytes above 193 (`high`), each with its
// pair's entry set in the block: from the rows where they hold it, else on
// its own.
template <typename Isa>
inline std::uint64_t look_up_leads(typename Isa::Block& block, typename Isa::Rows& rows, const char* entries,
                                   const unsigned char* from, std::uint64_t high) {
    const std::uint64_t leads = (high & (high << 1)) == 0 ? high : leads_in_runs(high);
    const std::uint64_t looked_up = block.look_up(rows, leads, leads != high);
    std::uint64_t missed = leads & ~looked_up;
    if constexpr (Isa::rows_miss_punctuation) missed = look_up_one_missed<Isa>(block, entries, from, missed);
    if (missed != 0) look_up_missed<Isa>(block, rows, entries, from, missed, looked_up);
    return leads;
}

// Notes the pairs written as 0, the block's output going to `out`.
inline void note_zeros(Span& r, const unsigned char* from, const char* out, std::uint64_t keep, std::uint64_t zero) {
    const auto placed = static_cast<std::uint32_t>(out - r.room);
    Unmapped* const list = r.unmapped;
    std::size_t count = r.unmapped_count;
    for (; zero != 0; zero &= zero - 1) {
        const unsigned at = lowest(zero);
        list[count++] = {placed + ones(keep & below(at)), from[at], from[at + 1]};
    }
    r.unmapped_count = count;
}

// The places of a block that a cut keeps: those up to the one that fills
// the room (with its second byte, where it is a lead), and those up to the
// pair that fills `unmapped`. True where `unmapped` got full.
inline bool cut(Span& r, std::size_t room, std::uint64_t& keep, std::uint64_t& leads, std::uint64_t& zero,
                unsigned (*nth)(std::uint64_t, std::size_t)) {
    if (ones(keep) > room) {
        const unsigned at = nth(keep, room - 1);
        const std::uint64_t taken = through(at + static_cast<unsigned>((leads >> at) & 1));
        keep &= taken;
        leads &= taken;
        zero &= taken;
    }
    assert(ones(keep) <= room);
    const std::size_t free = r.unmapped_room - r.unmapped_count;
    if (ones(zero) < free) return false;
    const std::uint64_t taken = through(nth(zero, free - 1) + 1);
    keep &= taken;
    leads &= taken;
    zero &= taken;
    assert(ones(zero) == free);
    return true;
}

// The blocks of the span, as long as a block can be taken; the caller's
// steps take the rest. True where `unmapped` got full.
//
// Whole blocks go 64 bytes apart, each with another input byte after it: a
// lead at a block's last place takes the next block's first byte with it
// (`carry`), so where a block starts does not wait for what the one before
// found. The last block of the room or of `unmapped` is cut, and ends the
// blocks. Near the end of the input the blocks are read with care.
// Isa::steps_where_pairs_warn: a block whose every pair is written as 0 (and
// warned about) ends the blocks too. Isa::rows_miss_punctuation: the rows
// miss a pair in many blocks of text (its punctuation of three bytes).
enum class BlocksEnd { steps, unmapped_full, warnings };

template <typename Isa>
inline BlocksEnd pair_blocks(Span& r, const char* entries) {
    const unsigned char* from = r.from;
    const unsigned char* const end = r.end;
    char* out = r.out;
    char* const out_end = r.out_end;
    typename Isa::Rows rows(entries, Isa::rows_for(r.lookup_lead != 0 ? r.lookup_lead : table::first_lead));
    bool full = false;
    bool cut_off = false;
    bool warnings = false;
    std::uint64_t carry = 0;
    while (out < out_end && end - from > static_cast<std::ptrdiff_t>(block_bytes)) {
        typename Isa::Block block(from);
        // The bytes above 193, and the leads among them. Where no two stand
        // side by side (text mostly), each one is a lead but the block's
        // first where it completes the last block's pair, and whether the
        // block's last byte is a lead does not wait for the block before:
        // the blocks do not wait for one another.
        const std::uint64_t high = block.high();
        std::uint64_t leads = high & ~carry;
        std::uint64_t next_carry = high >> 63;
        const bool runs = (high & (high << 1)) != 0;
        if (runs) {
            leads = leads_in_runs(leads);
            next_carry = leads >> 63;
        }
        std::uint64_t missed = leads & ~block.look_up(rows, leads, runs);
        if constexpr (Isa::rows_miss_punctuation) missed = look_up_one_missed<Isa>(block, entries, from, missed);
        std::uint64_t keep = ~(leads << 1) & ~carry;
        // The leads' places hold their entry, or the lead itself where it was missed.
        std::uint64_t zero = block.zeros() & leads;
        const auto room = static_cast<std::size_t>(out_end - out);
        if ((missed | zero) != 0 || ones(keep) > room) {
            // Leads outside the rows, pairs written as 0, the room's last
            // block: text has few of them.
            if (missed != 0) {
                look_up_missed<Isa>(block, rows, entries, from, missed, leads & ~missed);
                zero = block.zeros() & leads;
            }
            if (ones(keep) > room || ones(zero) >= r.unmapped_room - r.unmapped_count) {
                full = cut(r, room, keep, leads, zero, Isa::nth);
                cut_off = true;
            }
            if (zero != 0) note_zeros(r, from, out, keep, zero);
        }
        block.put_kept(keep, out);
        out += ones(keep);
        if (cut_off) {
            from += carry + ones(keep) + ones(leads);
            carry = 0;
            break;
        }
        from += block_bytes;
        carry = next_carry;
        if constexpr (Isa::steps_where_pairs_warn) {
            // Every pair of the block written as 0: text the table does not
            // hold, where a warning is due every few bytes.
            if (zero == leads && (zero & (zero - 1)) != 0) {
                cut_off = warnings = true;
                break;
            }
        }
    }
    from += carry;
    while (!cut_off) {
        // A block at the end of the input, read with care.
        const auto input = static_cast<std::size_t>(end - from);
        const auto room = static_cast<std::size_t>(out_end - out);
        if (input < 2 || room == 0) break;
        const std::uint64_t takeable = below(smaller(input - 1, block_bytes));
        typename Isa::Block block(from, input);
        std::uint64_t leads = look_up_leads<Isa>(block, rows, entries, from, block.high() & takeable);
        std::uint64_t keep = takeable & ~(leads << 1);
        std::uint64_t zero = block.zeros() & leads;
        full = cut(r, room, keep, leads, zero, Isa::nth);
        cut_off = full;
        if (zero != 0) note_zeros(r, from, out, keep, zero);
        block.put_kept(keep, out);
        out += ones(keep);
        from += ones(keep) + ones(leads);
    }
    assert(from <= end && out <= out_end && r.unmapped_count <= r.unmapped_room);
    r.from = from;
    r.out = out;
    r.lookup_lead = rows.first_lead;
    return full ? BlocksEnd::unmapped_full : warnings ? BlocksEnd::warnings : BlocksEnd::steps;
}

// The steps over the next `r.steps_before_blocks` bytes at most, as if the
// span ended there; true where they stopped the call (`stop`). Where the
// stretch ends before the span, a lead left open at its end is given back:
// its second byte is still input.
template <typename Scan>
inline bool steps_for_a_stretch(Span& r, const char* entries, SpanStop& stop) {
    const unsigned char* const start = r.from;
    const unsigned char* const end = r.end;
    const auto stretch = smaller(r.steps_before_blocks, static_cast<std::size_t>(end - start));
    r.end = start + stretch;
    stop = steps<Scan, true>(r, entries);
    if (r.end != end && r.from == r.end && r.pending != 0) {
        --r.from;
        r.pending = 0;
    }
    r.end = end;
    r.steps_before_blocks -= static_cast<std::size_t>(r.from - start);
    return stop != SpanStop::done || r.from == end;
}

// A kernel of blocks: the open pair, the steps where no table is read yet,
// the blocks, and the steps for what they leave (and for stretches of text
// where every pair warns, where the instruction set is faster so).
template <typename Isa, typename Scan>
inline SpanStop convert_blocks(Span& r, const char* entries) {
    constexpr std::size_t warning_stretch = 2048;
    SpanStop stop = SpanStop::done;
    if (take_open_pair(r, entries, stop)) return stop;
    if (entries == nullptr) return steps<Scan, false>(r, nullptr);
    while (true) {
        if (r.steps_before_blocks > 0 && steps_for_a_stretch<Scan>(r, entries, stop)) return stop;
        const BlocksEnd blocks = pair_blocks<Isa>(r, entries);
        if (blocks == BlocksEnd::unmapped_full) return SpanStop::unmapped_full;
        if (blocks == BlocksEnd::steps) return steps<Scan, true>(r, entries);
        r.steps_before_blocks = warning_stretch;
    }
}

}  // namespace
}  // namespace app::kernels
