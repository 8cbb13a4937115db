// What the terminal tests share: a tmux pane whose shell finds the built
// zoprant, the screen's rows, and the key prompt as the terminal shows it.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/run_binary.hpp"
#include "support/tmux.hpp"

namespace testing_support {

using Rows = std::vector<std::string>;

// The key prompt in the terminal's UTF-8.
inline const std::string key_prompt = "Beliebige Taste zum Fortsetzen dr\u00fccken";

// The directory of the built zoprant, first on the pane's PATH.
inline std::string binary_dir() { return std::filesystem::path(zoprant_binary()).parent_path(); }

// Starts `name`, a terminal of `width` x `height` with a shell in the
// directory of `dir`, or skips the test where tmux cannot start.
#define START_TMUX(name, width, height, dir)                                   \
    ::testing_support::Tmux name(width, height, (dir).path(), ::testing_support::binary_dir()); \
    if (!name.started()) GTEST_SKIP() << "tmux cannot start here: no terminal test";

// The rows, one a line, for a failure message.
inline std::string join(const Rows& rows) {
    std::string s;
    for (const auto& r : rows) s += "|" + r + "\n";
    return s;
}

inline bool has_row(const Rows& rows, const std::string& text) {
    return std::find(rows.begin(), rows.end(), text) != rows.end();
}

// The prompt discards what was typed during its short pause: a key pressed
// at once would be lost, as a user's would.
inline void past_the_pause() { std::this_thread::sleep_for(std::chrono::milliseconds(600)); }

}  // namespace testing_support
