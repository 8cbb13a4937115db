// The ways the conversion loop's run can end, played by a model of the
// unbatched tool over a plain model of the loop: one write per console byte
// (stream mode from column 1), one write per 512-byte write-out of
// zoprant.out (its truncation at the first), a keyboard poll at the start of
// every step and before the table byte of a warned pair, and the end
// sequence after it. Written from the description of the steps and of the
// ends, kept apart from the tool's code: it shares the numbers of the code
// locations and nothing else.
//
// The moments it plays:
// - the console's reader takes K bytes and no more; while the write of the
//   next byte waits, a break, SIGTERM, SIGHUP or a quit comes. The write
//   gives way (that byte and every later console byte are lost) and the
//   break is performed at the next poll; a quit ends the process there and
//   then, with zoprant.out as the write-outs made so far left it;
// - zoprant.out (and the console's file too, where it shares the disk) is
//   on a disk of R bytes in whole blocks, which takes writes as the seam's
//   disk does (support/disk_model.hpp): a write-out that did not go in
//   whole is error 61, the file keeping what went in;
// - a break or a quit performed at a chosen keyboard poll, for a run whose
//   polls come later than the unbatched tool's (the tool polls where it can
//   see a signal, at the latest where a progress dot is due).
// The model learns, at every poll, the console bytes made and the output
// given so far (`polls`): the moment that a run ending there pins.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "app/sites.hpp"
#include "support/disk_model.hpp"
#include "support/expect.hpp"

namespace testing_support {

inline constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

struct EndsPlan {
    std::string input;  // the working copy
    std::string table;  // zoprant.bin
    bool quiet = false;
    std::string earlier_output;  // zoprant.out before the run
    // The console's reader takes this many bytes, then `then` comes while it waits.
    std::size_t console_takes = unlimited;
    int then = 0;  // SIGINT, SIGTERM, SIGHUP or SIGQUIT
    // The room of the disk that zoprant.out is on (bytes, in whole blocks
    // of `disk_block_bytes`), and whether the console's file is there too.
    std::size_t disk_room = unlimited;
    std::size_t disk_block_bytes = 1024;
    bool console_on_disk = false;
    // A signal performed at this keyboard poll (its index in `polls`).
    std::size_t end_at_poll = unlimited;
    int end_signal = 0;
};

// One keyboard poll of the run: the console bytes made, the output given and
// the steps taken by then, and whether a progress dot (or the end of the loop) came just
// before it, where a poll is due whatever else happens.
struct ModelPoll {
    std::size_t console = 0;
    std::size_t output = 0;
    std::size_t steps = 0;  // positions read by then
    bool after_dot = false;
    bool closed = false;  // zoprant.out was closed by then
};

struct EndsOutcome {
    std::string console;  // what the reader took
    std::string output;   // zoprant.out afterwards
    int status = 0;       // the exit status, where the process did not end by a quit
    bool quit = false;
    std::vector<ModelPoll> polls;
    std::size_t console_made = 0;  // console bytes the steps made (taken or not)
    std::string all_output;        // every byte the loop gave to zoprant.out, in order
    bool operator==(const EndsOutcome& o) const {
        return console == o.console && output == o.output && quit == o.quit && (quit || status == o.status);
    }
};

namespace ends_detail {

struct Failure {
    int number;
    std::uint16_t site;
};
struct Break {
    int signal_number;
};
struct Quit {};

class Player {
public:
    explicit Player(const EndsPlan& plan)
        : plan_(plan),
          disk_(plan.disk_room == unlimited ? 0 : plan.disk_room / plan.disk_block_bytes, plan.disk_block_bytes),
          file_(plan.earlier_output) {
        disk_.add(output_file, file_.size());  // what it held is not free room
        disk_.add(console_file, 0);
    }

    EndsOutcome play() {
        try {
            try {
                steps();
                finish_normally();
            } catch (const Failure& f) {
                notice(f);
                status_ = 1;
                end_sequence();
            } catch (const Break& b) {
                direct("*Unterbrochen*");
                status_ = 128 + b.signal_number;
                end_sequence();
            }
        } catch (const Quit&) {
            r_.quit = true;
        }
        r_.output = file_;
        r_.status = status_;
        return r_;
    }

private:
    // ---- The console.
    void byte(char b) {
        ++r_.console_made;
        if (gave_way_) {
            lost_ = true;
            return;
        }
        if (taken_ == plan_.console_takes && plan_.then != 0) {
            // The reader waits, and the signal comes: a quit ends the process
            // in this write, anything else makes it give way.
            if (plan_.then == SIGQUIT) throw Quit{};
            if (pending_break_ == 0) pending_break_ = plan_.then;
            gave_way_ = true;
            lost_ = true;
            return;
        }
        if (plan_.console_on_disk && on_disk() && disk_.write(console_file, taken_, 1) == 0) {
            lost_ = true;
            return;
        }
        r_.console += b;
        ++taken_;
    }
    void direct(const std::string& bytes) {
        for (const char b : bytes) byte(b);
    }
    void line_end() {
        byte('\r');
        byte('\n');
        used_ = 0;
    }
    // An item: the fit rule, then its bytes (none of the loop's act in the stream).
    void item(const std::string& bytes) {
        if (used_ > 0 && used_ + bytes.size() > 80) line_end();
        for (const char b : bytes) byte(b);
        used_ += bytes.size();
    }
    void notice(const Failure& f) {
        char location[16];
        std::snprintf(location, sizeof location, "1F35:%04X", static_cast<unsigned>(f.site));
        direct(testing_support::notice(f.number == 61 ? "Diskette/Festplatte voll" : "?", location));
    }

    // ---- zoprant.out.
    void write(char b, rt::Site site) {
        r_.all_output += b;
        if (buffer_.size() == 512) write_out(site);
        buffer_ += b;
    }
    void write_out(rt::Site site) {
        if (truncation_pending_) {
            truncation_pending_ = false;
            file_.clear();
            disk_.cut(output_file, 0);
        }
        const std::size_t fits = on_disk() ? disk_.write(output_file, file_.size(), buffer_.size()) : buffer_.size();
        file_.append(buffer_, 0, fits);
        const bool whole = fits == buffer_.size();
        buffer_.clear();
        if (!whole) {
            open_ = false;  // freed before its error is raised; the file keeps what fitted
            throw Failure{61, site.offset};
        }
    }
    void close_output(rt::Site site) {
        if (!open_) return;
        open_ = false;
        write_out(site);
    }

    // ---- The steps.
    void poll() {
        const std::size_t index = r_.polls.size();
        r_.polls.push_back({r_.console_made, r_.all_output.size(), steps_, after_dot_, !open_});
        after_dot_ = false;
        if (index == plan_.end_at_poll) {
            if (plan_.end_signal == SIGQUIT) throw Quit{};
            if (pending_break_ == 0) pending_break_ = plan_.end_signal;
        }
        if (pending_break_ != 0) throw Break{pending_break_};
    }

    void steps() {
        const auto length = static_cast<std::int32_t>(plan_.input.size());
        const std::int32_t interval = length / 80 + 1;
        std::int32_t counter = 0;
        unsigned pending = 0;
        for (std::int32_t position = 1; position <= length; ++position) {
            steps_ = static_cast<std::size_t>(position - 1);
            poll();
            const auto b = static_cast<unsigned char>(plan_.input[static_cast<std::size_t>(position - 1)]);
            if (pending > 193) {
                const std::size_t offset = pending * 256 + b - 1;
                const char entry = offset < plan_.table.size() ? plan_.table[offset] : '\0';
                if (entry == '\0') {
                    lossy_ = true;
                    item(std::string(warning_text));
                    item(" " + std::to_string(pending) + " ");
                    item(" " + std::to_string(b) + " ");
                    line_end();
                    poll();  // the write of the table byte is a step of its own
                }
                write(entry, app::site::write_table_byte);
                ++zeilen_;
                pending = 0;
            } else if (b > 193) {
                pending = b;
            } else {
                write(static_cast<char>(b), app::site::write_byte);
            }
            if (++counter > interval) {
                if (!plan_.quiet) item(".");
                counter = 0;
                after_dot_ = true;
            }
        }
        steps_ = plan_.input.size();
        after_dot_ = true;
        poll();
        close_output(app::site::close_output);
        after_dot_ = true;  // the last poll is due whatever came before
        poll();
    }

    void finish_normally() { status_ = lost_ ? 1 : lossy_ ? 3 : 0; }

    // Every channel still open is closed; a failure there has its own
    // notice, and the exit status says it.
    void end_sequence() {
        try {
            close_output({0x0F12});
        } catch (const Failure& f) {
            notice(f);
            status_ = 1;
        }
    }

    bool on_disk() const { return plan_.disk_room != unlimited; }

    static constexpr int output_file = 0;
    static constexpr int console_file = 1;
    const EndsPlan& plan_;
    EndsOutcome r_;
    BlockDisk disk_;
    std::size_t taken_ = 0;
    bool gave_way_ = false;
    bool lost_ = false;
    std::size_t used_ = 0;
    int pending_break_ = 0;
    bool after_dot_ = false;
    std::size_t steps_ = 0;
    std::string file_;
    std::string buffer_;
    bool truncation_pending_ = true;
    bool open_ = true;
    bool lossy_ = false;
    std::int32_t zeilen_ = 0;
    int status_ = 0;
};

}  // namespace ends_detail

inline EndsOutcome play_ends(const EndsPlan& plan) { return ends_detail::Player(plan).play(); }

// Whether `got` is the run that the unbatched run `whole` (a plan with no
// reader that stops and no disk that fills) becomes where `signal_number`
// is performed at its poll `at`: the console up to that poll (and the break
// notice); the output given by then, all of it closed into the file after a
// break, only its write-outs after a quit (a write-out falls due when a byte
// arrives at a full buffer; before the first one the file keeps its earlier
// contents).
inline bool ends_at_poll(const EndsOutcome& got, const EndsOutcome& whole, const EndsPlan& plan, std::size_t at,
                         int signal_number) {
    const ModelPoll& poll = whole.polls[at];
    const std::string_view console(whole.console.data(), poll.console);
    const std::string_view given(whole.all_output.data(), poll.output);
    if (signal_number == SIGQUIT) {
        const std::size_t written_out = poll.output == 0 ? 0 : (poll.output - 1) / 512 * 512;
        const std::string_view file = poll.closed       ? std::string_view(whole.all_output)
                                      : written_out == 0 ? std::string_view(plan.earlier_output)
                                                         : given.substr(0, written_out);
        return got.quit && got.console == console && got.output == file;
    }
    constexpr std::string_view notice = "*Unterbrochen*";
    return !got.quit && got.status == 128 + signal_number && got.console.size() == console.size() + notice.size() &&
           std::string_view(got.console).starts_with(console) && std::string_view(got.console).ends_with(notice) &&
           got.output == given;
}

}  // namespace testing_support
