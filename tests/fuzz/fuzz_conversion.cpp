// The conversion loop over any input and any table (also short, empty or
// long), on real channels, against the plain model: output bytes, `Zeilen`
// and the console bytes of warnings and dots.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/loop_harness.hpp"

namespace {

testing_support::ScratchDir& scratch() {
    static auto* dir = new testing_support::ScratchDir;  // lives for the whole fuzzing run
    return *dir;
}

}  // namespace

// Input layout: one byte of settings (table length class, quiet), one byte
// n, n bytes that fill the table in turn, and the rest is the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const unsigned settings = data[0];
    const std::size_t seed_bytes = std::min<std::size_t>(data[1], size - 2);
    const std::string seed(reinterpret_cast<const char*>(data + 2), seed_bytes);
    const std::string input(reinterpret_cast<const char*>(data + 2 + seed_bytes), size - 2 - seed_bytes);
    if (input.empty()) return 0;  // the run driver stops before the loop then

    const std::size_t lengths[] = {0, 1, 49663, 50084, 57986, 65534, 65535, 65536};
    std::string table(lengths[settings % 8], '\0');
    if (!seed.empty())
        for (std::size_t i = 0; i < table.size(); ++i) table[i] = seed[i % seed.size()];
    const bool quiet = (settings & 8) != 0;

    const testing_support::ModelResult expected = testing_support::model_conversion(input, table, quiet);
    const testing_support::ModelResult got = testing_support::run_loop(scratch(), input, table, quiet);
    if (got.output != expected.output || got.zeilen != expected.zeilen || got.console != expected.console) std::abort();
    return 0;
}
