// Drives a conversion kernel over an input as the loop drives it, for the
// kernel tests and the conversion's fuzz target: spans of the input cut at
// random, each into the loop's rooms (app/rooms.hpp: many 512-byte blocks
// from the output buffer's fill on, the kernel called up to each edge, the
// output given in the order of the steps), and the bytes that arrive at a
// full buffer taken one step at a time, as the loop takes them there. What
// a model of the output file sees is recorded: the bytes, each warning's
// pair and place, and each write-out made due, with its code location and
// the warnings written before it (so steps_by_byte is what it must be);
// and where a break comes while a warning is written, what was given by
// then, which ends there.
//
// Each kernel call is checked against the kernel's contract (kernel.hpp),
// and by the caller's check where one is given. The span's input ends right
// before a page that cannot be read, the room's slack right before one that
// cannot be written.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/kernels/kernel.hpp"
#include "app/rooms.hpp"
#include "app/sites.hpp"
#include "support/kernel_reference.hpp"

namespace testing_support {

// Memory whose end is followed by a page that cannot be touched.
class Guarded {
public:
    explicit Guarded(std::size_t bytes) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        size_ = (bytes + page - 1) / page * page + page;
        void* memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) std::abort();
        base_ = static_cast<char*>(memory);
        if (mprotect(base_ + size_ - page, page, PROT_NONE) != 0) std::abort();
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

// How a drive cuts: spans of up to twice `most` bytes, rooms of up to
// most / 512 + 1 blocks (at most the loop's), into an output file that was
// given `given_before` bytes (below 512) before; drawn from `random`. A
// break comes while warning `break_at` is written (1 the first; 0: none).
struct KernelDrive {
    std::minstd_rand random;
    std::size_t most = 1;
    std::size_t given_before = 0;
    std::size_t break_at = 0;
    std::size_t draw(std::size_t up_to) { return 1 + random() % up_to; }
};

// A further check of one kernel call: the span before and after it, its
// stop and the entries it had; returns what is wrong, or "".
using CallCheck =
    std::function<std::string(const app::Span& before, const app::Span& after, app::SpanStop stop, const char* entries)>;

// What the kernel's contract says of one call, whatever the input.
inline std::string contract_fault(const app::Span& before, const app::Span& after, app::SpanStop stop,
                                  const char* entries) {
    if (after.room != before.room || after.end != before.end || after.out_end != before.out_end ||
        after.unmapped != before.unmapped || after.unmapped_room != before.unmapped_room)
        return "changed the bounds of its span";
    if (after.out < before.out || after.out > after.out_end) return "wrote past its room";
    if (after.from < before.from || after.from > after.end) return "took bytes outside its span";
    if (after.unmapped_count < before.unmapped_count || after.unmapped_count > after.unmapped_room)
        return "noted pairs outside its list";
    switch (stop) {
    case app::SpanStop::done:
        if (after.from != after.end) return "done before the end of its span";
        break;
    case app::SpanStop::room_full:
        if (after.out != after.out_end || after.from == after.end) return "room_full with room or without input";
        break;
    case app::SpanStop::unmapped_full:
        if (after.unmapped_count != after.unmapped_room) return "unmapped_full with room in its list";
        break;
    case app::SpanStop::needs_table:
        if (entries != nullptr) return "asked for the table it was given";
        return "";
    }
    if (after.from == before.from && after.out == before.out) return "stopped without a step";
    return "";
}

namespace kernel_drive_detail {

// The kernel the drive calls now, through checked_call (fill_room takes a
// plain function).
struct Current {
    app::ConvertSpan kernel = nullptr;
    const CallCheck* check = nullptr;
    std::string* fault = nullptr;
};
inline Current& current() {
    static thread_local Current c;
    return c;
}

inline app::SpanStop checked_call(app::Span& span, const char* entries) {
    const Current& c = current();
    const app::Span before = span;
    const app::SpanStop stop = c.kernel(span, entries);
    if (c.fault->empty()) *c.fault = contract_fault(before, span, stop, entries);
    if (c.fault->empty() && *c.check) *c.fault = (*c.check)(before, span, stop, entries);
    return stop;
}

}  // namespace kernel_drive_detail

// The kernel over `input` with the pair entries `entries` (of (lead,
// second) at (lead - 194) x 256 + second): what the output file saw. The
// first fault found goes to `fault` and ends the drive.
inline KernelResult with_kernel(app::ConvertSpan kernel, std::string_view input, const char* entries, KernelDrive& drive,
                                std::string& fault, const CallCheck& check = {}) {
    constexpr std::size_t most_span = 1 << 16;
    constexpr std::size_t block = app::edge_bytes;
    constexpr std::size_t most_room = (app::most_edges + 1) * block;
    static Guarded input_memory(most_span);
    static Guarded room_memory(most_room + app::slack_bytes);
    fault.clear();
    kernel_drive_detail::current() = {kernel, &check, &fault};

    KernelResult r;
    bool ended = false;  // a break came: the next keyboard poll ends the run
    std::uint64_t length = drive.given_before;  // of the file
    std::size_t fill = drive.given_before % block;  // bytes in the output buffer
    const char* table = drive.random() % 2 == 0 ? entries : nullptr;  // read already
    std::vector<app::Unmapped> list(drive.draw(64));

    const auto write = [&](char byte, bool table_byte) {
        if (fill == block) {
            r.write_outs.push_back({length, table_byte, r.unmapped.size()});
            fill = 0;
        }
        r.output += byte;
        ++length;
        ++fill;
    };
    // One step of the loop, as it takes the byte that arrives at a full buffer.
    const auto byte_step = [&](app::Span& span) {
        const unsigned byte = *span.from++;
        if (span.pending != 0) {
            table = entries;
            const char entry = entries[(span.pending - 194) * 256 + byte];
            if (entry == '\0') r.unmapped.emplace_back(r.output.size(), span.pending * 256 + byte);
            if (entry == '\0' && r.unmapped.size() == drive.break_at) {
                ended = true;
                return;
            }
            write(entry, true);
            span.pending = 0;
        } else if (byte > 193) {
            span.pending = byte;
        } else {
            write(static_cast<char>(byte), false);
        }
    };
    // The output file as give_room gives the room to it.
    struct Output {
        KernelResult& r;
        bool& ended;
        std::size_t break_at;
        std::uint64_t& file_length;
        std::size_t& fill;
        std::string& fault;
        std::uint64_t given_before;
        const char* room = nullptr;
        std::size_t given = 0;  // of the room
        std::uint64_t length() const { return file_length; }
        // The lines up to the one during which the break comes.
        std::size_t warn(std::span<const app::Unmapped> pairs, std::uint64_t at) {
            std::size_t written = 0;
            for (const app::Unmapped& pair : pairs) {
                if (at + pair.at < file_length && fault.empty()) fault = "a warning after its pair's byte was given";
                r.unmapped.emplace_back(at + pair.at - given_before, pair.lead * 256u + pair.second);
                ++written;
                if (r.unmapped.size() == break_at) {
                    ended = true;
                    break;
                }
            }
            return written;
        }
        bool run_ends() const { return ended; }
        void give(std::size_t count) {
            if (fill + count > block && fault.empty()) fault = "bytes given past a full buffer";
            r.output.append(room + given, count);
            given += count;
            file_length += count;
            fill += count;
        }
        void fall_due(rt::Site site) {
            if (fill != block && fault.empty()) fault = "a write-out made due at a buffer that is not full";
            const bool table_byte = site.offset == app::site::write_table_byte.offset;
            if (!table_byte && site.offset != app::site::write_byte.offset && fault.empty())
                fault = "a write-out made due at another code location than a write's";
            r.write_outs.push_back({file_length, table_byte, r.unmapped.size()});
            fill = 0;
        }
    };
    Output output{r, ended, drive.break_at, length, fill, fault, drive.given_before};

    for (std::size_t taken = 0; taken < input.size() && fault.empty() && !ended;) {
        const std::size_t n = std::min({input.size() - taken, most_span, drive.draw(drive.most * 2)});
        auto* const from = reinterpret_cast<unsigned char*>(input_memory.end()) - n;
        std::memcpy(from, input.data() + taken, n);
        app::Span span({from, n}, r.pending, list);
        while (span.from < span.end && fault.empty() && !ended) {
            if (fill == block) {
                byte_step(span);
                continue;
            }
            if (drive.random() % 16 == 0) {
                // Steps now and then up to a few bytes before a block's end,
                // so that the next room is that small.
                const std::size_t up_to = block - drive.random() % 5;
                while (span.from < span.end && fill < up_to && !ended) byte_step(span);
                continue;
            }
            const std::size_t blocks = drive.draw(std::min(app::most_edges + std::size_t{1}, drive.most / block + 1));
            const std::size_t room_bytes = blocks * block - fill;
            char* const room = room_memory.end() - app::slack_bytes - room_bytes;
            span.start_room({room, room_bytes});
            const app::RoomFill filled = app::fill_room(kernel_drive_detail::checked_call, span, table);
            if (!fault.empty()) break;
            output.room = room;
            output.given = 0;
            const bool broke = app::give_room(output, span, filled);
            if (broke != ended && fault.empty()) fault = "a break that give_room saw otherwise";
            if (!broke && output.given != static_cast<std::size_t>(span.out - span.room) && fault.empty())
                fault = "not every byte of the room given";
            if (filled.stop == app::SpanStop::needs_table) table = entries;
        }
        r.pending = ended ? 0 : span.pending;
        taken += n;
    }
    return r;
}

}  // namespace testing_support
