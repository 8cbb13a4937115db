// What the terminal tests share: a tmux pane whose shell finds the built
// zoprant, the screen's rows, and the key prompt as the terminal shows it.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/expect.hpp"
#include "support/letters.hpp"
#include "support/processes.hpp"
#include "support/run_binary.hpp"
#include "support/scratch.hpp"
#include "support/tmux.hpp"
#include "support/wait.hpp"

namespace testing_support {

using Rows = std::vector<std::string>;

// The key prompt in the terminal's UTF-8.
inline const std::string key_prompt = "Beliebige Taste zum Fortsetzen dr\u00fccken";

// The directory of the built zoprant, first on the pane's PATH.
inline std::string binary_dir() { return std::filesystem::path(zoprant_binary()).parent_path(); }

// Starts `name`, a terminal of `width` x `height` with a shell in the
// directory of `dir`, or skips the test where tmux cannot start. Behind a
// link (slow_link_command) with START_TMUX_BEHIND.
// With START_TMUX_SHELL, the pane runs `shell` (a command line) instead of sh.
#define START_TMUX(name, width, height, dir) START_TMUX_BEHIND(name, width, height, dir, "")
#define START_TMUX_BEHIND(name, width, height, dir, link) START_TMUX_WITH(name, width, height, dir, link, "sh")
#define START_TMUX_SHELL(name, width, height, dir, shell) START_TMUX_WITH(name, width, height, dir, "", shell)
#define START_TMUX_WITH(name, width, height, dir, link, shell)                                               \
    ::testing_support::Tmux name(width, height, (dir).path(), ::testing_support::binary_dir(), link, shell); \
    if (!name.started()) GTEST_SKIP() << "tmux cannot start here: no terminal test";

// An interactive bash without start-up files: the job-control shell of a user.
inline const std::string interactive_bash = "bash --norc --noprofile -i";

inline bool has_row(const Rows& rows, const std::string& text) {
    return std::find(rows.begin(), rows.end(), text) != rows.end();
}

// The shipped letter as brief.txt in `dir`, CP850 as the table, and the
// rows a run of it shows.
struct GermanLetter {
    explicit GermanLetter(const ScratchDir& dir) : text(read_file(ZOPRANT_SOURCE_DIR "/examples/brief.txt")) {
        dir.write("brief.txt", text);
        dir.write("zoprant.bin", read_file(table_path("cp850.bin")));
        for (std::size_t i = 0; i < text.size(); ++i)
            if (static_cast<unsigned char>(text[i]) > 193) ++pairs, ++i;
    }
    // From the command line on, on a pane that was empty: the banner, the
    // name, the dots and the two summary lines.
    Rows run_rows() const {
        Rows rows{"$ " + command};
        for (const std::string_view line : banner_lines) rows.emplace_back(line);
        rows.push_back("File: brief.txt");
        rows.push_back(dots(static_cast<int>(text.size() / (text.size() / 80 + 2))));
        rows.push_back(std::to_string(pairs) + " Zeichen umgewandelt.");
        rows.push_back("Zeilen&: " + std::to_string(pairs));
        return rows;
    }

    std::string text;
    int pairs = 0;
    const std::string command = "zoprant brief.txt; echo rc=$?";
};

// Types `command` (a run that converts brief.txt) on a letter of warning
// lines written for it, and holds the output (Ctrl+S) while the run draws
// them, until the run waits in a write: the run is on for as long as the
// test wants, and Ctrl+Q lets it go on. A loaded machine may let a run end
// before the hold took: then again with a letter four times as long.
// Returns the letter's line count (five pairs a line), 0 where every
// attempt ended first.
inline int hold_while_drawing(Tmux& tmux, const ScratchDir& dir, const std::string& command) {
    int lines = 30000;
    for (int attempt = 1; attempt <= 3; ++attempt, lines *= 4) {
        prepare(dir, warning_letter_lines(lines));
        const std::string mark = "attempt-" + std::to_string(attempt);
        tmux.type_line("clear; echo " + mark);
        if (!tmux.wait_for([&](const Rows& rows) { return has_row(rows, mark); })) return 0;
        tmux.type_line(command);
        if (!tmux.wait_for_text(std::string(warning_text))) return 0;
        tmux.keys("C-s");
        pid_t run = 0;
        wait_until([&] {
            run = run_in(dir);
            return run == 0 || waits_in_write(run);
        }, 10);
        if (run != 0) return lines;
        tmux.keys("C-q");
    }
    return 0;
}

}  // namespace testing_support
