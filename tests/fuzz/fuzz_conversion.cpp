// The conversion over any input and any table (also short, empty or long):
// every kernel this machine can run, driven in cuts and rooms that the input
// chooses, against the steps taken byte by byte; and the loop on real
// channels, gathered or unbatched as the input chooses, against the plain
// model: output bytes, `Zeilen` and the console bytes of warnings and dots.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "app/kernels/kernel.hpp"
#include "support/kernel_reference.hpp"
#include "support/loop_harness.hpp"

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_conversion: %s\n", what.c_str());
    std::abort();
}

// One scratch directory for the whole fuzzing run, removed at its end.
const testing_support::ScratchDir& scratch() {
    static const testing_support::ScratchDir dir;
    return dir;
}

// ---- The kernels.

using testing_support::KernelResult;

// How the kernels are driven: runs of input and rooms of output of sizes up
// to a scale that the input picks, at offsets that move the vectors off
// their alignment, drawn from a generator seeded by the whole input.
struct Drive {
    std::minstd_rand random;
    std::size_t most = 1;
    std::size_t draw(std::size_t up_to) { return 1 + random() % up_to; }
};

// The kernel over the input as the loop drives it: a run at a time, each
// into as many rooms as it needs; the table's entries only once a call asks
// for them. The bytes past the input (the slack the vectors may read) are
// leads that would show if a kernel took them; each room ends its buffer's
// slack right at the end of its memory, where a write further on shows.
KernelResult with_kernel(const app::Kernel& kernel, const std::string& input, const std::string& entries, Drive drive) {
    const auto fault = [&](const char* what) { fail(std::string(kernel.name) + " kernel: " + what); };
    KernelResult r;
    const std::size_t shift = drive.random() % 32;
    std::vector<unsigned char> in(shift + input.size() + app::slack_bytes, 0xC3);
    std::copy(input.begin(), input.end(), in.begin() + static_cast<std::ptrdiff_t>(shift));
    const unsigned char* const start = in.data() + shift;
    const std::size_t most_room = std::min(drive.most, input.size() + 1);
    std::vector<char> rooms(most_room + app::slack_bytes);
    std::vector<app::Unmapped> unmapped(drive.draw(64));
    const char* table = nullptr;
    std::size_t taken = 0;
    while (taken < input.size()) {
        app::Span span;
        span.from = start + taken;
        span.end = span.from + std::min(input.size() - taken, drive.draw(drive.most * 2));
        span.pending = r.pending;
        span.unmapped = unmapped.data();
        span.unmapped_room = unmapped.size();
        while (span.from < span.end) {
            const std::size_t room_bytes = drive.draw(most_room);
            span.room = span.out = rooms.data() + (most_room - room_bytes);
            span.out_end = span.room + room_bytes;
            span.unmapped_count = 0;
            const unsigned char* const from_before = span.from;
            const app::SpanStop stop = kernel.convert(span, table);
            if (span.out < span.room || span.out > span.out_end) fault("wrote past its room");
            if (span.from < from_before || span.from > span.end) fault("took bytes outside its run");
            if (stop == app::SpanStop::done && span.from != span.end) fault("done before the end of its run");
            if (stop == app::SpanStop::needs_table && table != nullptr) fault("asked for the table it was given");
            if (stop != app::SpanStop::needs_table && span.from == from_before && span.out == span.room)
                fault("stopped without a step");
            for (std::size_t i = 0; i < span.unmapped_count; ++i)
                r.unmapped.emplace_back(r.output.size() + span.unmapped[i].at,
                                        span.unmapped[i].lead * 256u + span.unmapped[i].second);
            r.output.append(span.room, static_cast<std::size_t>(span.out - span.room));
            if (stop == app::SpanStop::needs_table) table = entries.data();
        }
        r.pending = span.pending;
        taken = static_cast<std::size_t>(span.end - start);
    }
    return r;
}

void check_kernels(const std::string& input, const std::string& table, unsigned scale, std::uint32_t seed) {
    // The entries a lookup can reach, 0 where the table ends before them.
    constexpr std::size_t first_entry = table::offset(table::first_lead, 0);
    std::string entries = table.size() > first_entry ? table.substr(first_entry) : "";
    entries.resize(table::pair_entries, '\0');
    const KernelResult expected = testing_support::steps_by_byte(input, entries);
    constexpr std::size_t scales[] = {1, 2, 5, 16, 64, 512, 4096, 1 << 20};
    Drive drive{std::minstd_rand(seed), scales[scale % 8]};
    for (const app::Kernel& kernel : app::available_kernels()) {
        if (with_kernel(kernel, input, entries, drive) != expected)
            fail(std::string(kernel.name) + " kernel: not the steps byte by byte");
    }
}

// ---- The loop.

// The loop as a run takes it where two of its files are one: the console
// is the working copy itself, appended to. Its bytes land after the input's
// end, where no read of the loop reaches, and are read back from there.
testing_support::ModelResult run_loop_unbatched(const std::string& input, const std::string& table, bool quiet) {
    const testing_support::ScratchDir& dir = scratch();
    dir.write("zoprant.tmp", input);
    dir.write("zoprant.bin", table);
    const testing_support::InDirectory in(dir.path());
    const int console_fd = ::open("zoprant.tmp", O_WRONLY | O_APPEND | O_CLOEXEC);
    if (console_fd < 0) fail("cannot open the working copy for the console");
    testing_support::ModelResult r;
    {
        rt::Gather gather(console_fd);
        const testing_support::LoopEnd end = testing_support::loop_over_copy(gather, input.size(), quiet);
        if (!end.reads_exactly || !gather.unbatched()) fail("the console on the working copy did not make the run unbatched");
        gather.hand_over();
        r.zeilen = end.zeilen;
    }
    ::close(console_fd);
    const std::string copy = dir.read("zoprant.tmp");
    if (copy.compare(0, input.size(), input) != 0) fail("unbatched: the working copy changed");
    r.console = copy.substr(input.size());
    r.output = dir.read("zoprant.out");
    return r;
}

// The unbatched path makes a system call per byte: long inputs take the
// gathered one (the only one with kernel calls, and so with a stretch of
// 64 unmapped pairs in one of them).
constexpr std::size_t unbatched_most_bytes = 1024;

std::uint32_t hash(const std::uint8_t* data, std::size_t size) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

}  // namespace

// Input layout: one byte of settings (bits 0-2 the table's length class,
// bit 3 quiet, bit 4 the unbatched loop, bits 5-7 the scale of the kernels'
// runs and rooms), one byte n, n bytes that fill the table in turn, and the
// rest is the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const unsigned settings = data[0];
    const std::size_t seed_bytes = std::min<std::size_t>(data[1], size - 2);
    const std::string seed(reinterpret_cast<const char*>(data + 2), seed_bytes);
    const std::string input(reinterpret_cast<const char*>(data + 2 + seed_bytes), size - 2 - seed_bytes);

    const std::size_t lengths[] = {0, 1, 49663, 50084, 57986, 65534, 65535, 65536};
    const std::size_t table_bytes = lengths[settings % 8];
    std::string table = seed.empty() ? std::string(table_bytes, '\0') : seed;
    while (table.size() < table_bytes) table += table;
    table.resize(table_bytes);
    const bool quiet = (settings & 8) != 0;
    const bool unbatched = (settings & 16) != 0 && input.size() <= unbatched_most_bytes;

    check_kernels(input, table, settings >> 5, hash(data, size));
    if (input.empty()) return 0;  // the run driver stops before the loop then

    const testing_support::ModelResult expected = testing_support::model_conversion(input, table, quiet);
    const testing_support::ModelResult got = unbatched ? run_loop_unbatched(input, table, quiet)
                                                       : testing_support::run_loop(scratch(), input, table, quiet);
    const char* path = unbatched ? "unbatched loop" : "gathered loop";
    if (got.output != expected.output) fail(std::string(path) + ": not the model's output");
    if (got.zeilen != expected.zeilen) fail(std::string(path) + ": not the model's Zeilen");
    if (got.console != expected.console) fail(std::string(path) + ": not the model's console bytes");
    return 0;
}
