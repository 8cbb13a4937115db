// The conversion over any input and any table (also short, empty or long):
// every kernel this machine can run, driven as the loop drives it in cuts
// and rooms that the input chooses, against the steps taken byte by byte
// (output, warnings, write-outs); and the loop on real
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
#include "support/kernel_drive.hpp"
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

// Every kernel this machine can run, driven as the loop drives it
// (support/kernel_drive.hpp) in spans and rooms of a scale that the input
// picks (rooms of up to 4 KiB and of the loop's largest pass many edges in
// one conversion), from a generator seeded by the whole input, against the
// steps byte by byte: the output, each warning's pair and place, and each
// write-out made due, at its byte's write, with that write's code location
// and after the warnings before it; and, where a break comes while a chosen
// warning is written, the same end there.
void check_kernels(const std::string& input, const std::string& table, unsigned scale, std::uint32_t seed) {
    // The pair entries as the kernels take them: the file from offset
    // 194 x 256 - 1 on, 0 past its end.
    constexpr std::size_t first_entry = 194 * 256 - 1;
    std::string entries = table.size() > first_entry ? table.substr(first_entry) : "";
    entries.resize((256 - 194) * 256, '\0');
    constexpr std::size_t scales[] = {1, 2, 5, 16, 64, 512, 4096, 1 << 20};
    std::minstd_rand pick(seed);
    testing_support::KernelDrive drive{std::minstd_rand(pick()), scales[scale % 8], pick() % 512};
    drive.break_at = pick() % 4 == 0 ? 1 + pick() % 100 : 0;  // a break while that warning is written
    const testing_support::KernelResult expected =
        testing_support::steps_by_byte(input, table, drive.given_before, drive.break_at);
    for (const app::Kernel& kernel : app::available_kernels()) {
        testing_support::KernelDrive same = drive;
        std::string fault;
        const testing_support::KernelResult got =
            testing_support::with_kernel(kernel.convert, input, entries.data(), same, fault);
        const std::string name = std::string(kernel.name) + " kernel: ";
        if (!fault.empty()) fail(name + fault);
        if (got.output != expected.output) fail(name + "not the steps' output");
        if (got.unmapped != expected.unmapped) fail(name + "not the steps' warnings");
        if (got.pending != expected.pending) fail(name + "not the steps' open lead");
        if (got.write_outs != expected.write_outs) fail(name + "not the steps' write-outs");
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
