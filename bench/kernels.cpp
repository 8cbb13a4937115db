// The conversion kernels in memory: each kernel this machine can run over
// the same input, driven as the loop drives it (spans of the read window's
// size, rooms of a given size, the pairs written as 0 taken from the list
// after each call), beside a memcpy of the same bytes. The runs go in
// rounds, each round every kernel once in turned order, so that a busy
// spell of a shared machine falls on all alike; each figure is the median,
// timed in the thread's processor time (a run that the system put aside
// for another program does not count that time).
//
//   zoprant-kernel-bench TABLE ROOM ROUNDS FILE...
//
// prints one line per file, room and kernel: FILE ROOM KERNEL GB/s, and
// fails where two kernels' outputs differ. ZOPRANT_BENCH_KERNEL=NAME runs
// only that kernel (and memcpy), for a profile.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/kernels/kernel.hpp"
#include "table/format.hpp"

namespace {

constexpr std::size_t span_bytes = 64 * 1024;

std::string read_file(const char* name) {
    std::ifstream file(name, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "zoprant-kernel-bench: cannot read %s\n", name);
        std::exit(1);
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The whole input through the kernel; returns the bytes written.
std::size_t convert(app::ConvertSpan kernel, const std::string& input, const char* entries, std::vector<char>& output,
                    std::size_t room_bytes) {
    app::Unmapped unmapped[64];
    const auto* const start = reinterpret_cast<const unsigned char*>(input.data());
    char* out = output.data();
    char* room_end = out + room_bytes;
    unsigned pending = 0;
    for (std::size_t taken = 0; taken < input.size();) {
        app::Span span({start + taken, std::min(span_bytes, input.size() - taken)}, pending, unmapped);
        while (span.from < span.end) {
            if (out == room_end) room_end = out + room_bytes;
            span.start_room({out, room_end});
            kernel(span, entries);
            out = span.out;
        }
        pending = span.pending;
        taken = static_cast<std::size_t>(span.end - start);
    }
    return static_cast<std::size_t>(out - output.data());
}

double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: zoprant-kernel-bench TABLE ROOM ROUNDS FILE...\n");
        return 2;
    }
    std::string table = read_file(argv[1]);
    table.resize(table::file_bytes, '\0');
    const char* const entries = table.data() + table::offset(table::first_lead, 0);
    const auto room_bytes = static_cast<std::size_t>(std::strtoul(argv[2], nullptr, 10));
    const int rounds = std::atoi(argv[3]);
    const std::span<const app::Kernel> kernels = app::available_kernels();
    const std::size_t ways = kernels.size() + 1;  // and memcpy
    const char* const only = std::getenv("ZOPRANT_BENCH_KERNEL");
    const auto wanted = [&](std::size_t way) {
        return only == nullptr || way == kernels.size() || std::strcmp(kernels[way].name, only) == 0;
    };
    for (int f = 4; f < argc; ++f) {
        const std::string input = read_file(argv[f]);
        std::vector<std::vector<char>> outputs(ways, std::vector<char>(input.size() + room_bytes + app::slack_bytes));
        std::vector<std::size_t> lengths(ways);
        std::vector<std::vector<double>> seconds(ways);
        for (int round = 0; round <= rounds; ++round) {
            for (std::size_t i = 0; i < ways; ++i) {
                const std::size_t way = (i + static_cast<std::size_t>(round)) % ways;
                if (!wanted(way)) continue;
                const double begin = thread_seconds();
                if (way == kernels.size()) {
                    std::memcpy(outputs[way].data(), input.data(), input.size());
                    lengths[way] = input.size();
                } else {
                    lengths[way] = convert(kernels[way].convert, input, entries, outputs[way], room_bytes);
                }
                const double took = thread_seconds() - begin;
                if (round > 0) seconds[way].push_back(took);  // round 0 warms up
            }
        }
        for (std::size_t way = 1; way < kernels.size(); ++way)
            if (wanted(way) && wanted(0) &&
                (lengths[way] != lengths[0] || std::memcmp(outputs[way].data(), outputs[0].data(), lengths[0]) != 0)) {
                std::fprintf(stderr, "zoprant-kernel-bench: %s: kernel %s differs from %s\n", argv[f], kernels[way].name,
                             kernels[0].name);
                return 1;
            }
        for (std::size_t way = 0; way < ways; ++way)
            if (wanted(way))
                std::printf("%s %zu %s %.3f\n", argv[f], room_bytes, way == kernels.size() ? "memcpy" : kernels[way].name,
                        static_cast<double>(input.size()) / median(seconds[way]) / 1e9);
    }
    return 0;
}
