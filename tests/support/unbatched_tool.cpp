// zoprant_unbatched: the unbatched tool, as a reference to compare the built
// program against. Written from the description of the tool's steps, not
// from its code: it shares nothing with the run-time layer but the numbers
// of the code locations, and makes the system calls itself where they can
// be seen. One write per console byte (stream mode, CR LF line ends, the
// fit rule at 80 columns), one write per 512-byte write-out of zoprant.out
// (its truncation at the first), the working copy, the channels in the run
// driver's order, the notices, the end sequence and the exit status.
//
// It covers what the comparisons need and no more: a name that is given,
// a regular input, with or without " /q", a table present or missing,
// standard output a file, and a disk that fills (or a file size limit that
// is reached) anywhere. Reads cannot be seen, so the working copy and the
// table are read whole.
//
// Without the options below it meets the kernel's real objects as the DOS
// tool's calls would: a console write that a break, SIGTERM or SIGHUP
// interrupts while it waits for a reader gives way (every later console
// byte is lost, the break is performed at the next keyboard poll; on a
// terminal the break key waits until the output goes on), a quit that
// interrupts it ends the process by SIGQUIT there, and any other signal
// that interrupts it (a stop, a timer) lets it go on.
//
// Two moments it can also play itself, for the comparisons that sweep them:
//   --console-takes K --then EVENT [--terminal]
//       the console's reader takes K bytes and no more; while the write of
//       the next byte waits, EVENT comes: int, term, hup (the break: on a
//       pipe the write gives way and every later console byte is lost; on
//       a paused terminal the break key waits until the output goes on),
//       quit (the process ends by SIGQUIT there), stop, cont or tick (the
//       reader goes on, nothing else changes). A break is performed at the
//       next keyboard poll, as the tool polls at the start of every step.
//   --disk-room N [--block-bytes B] [--console-on-disk]
//       zoprant.out (and standard output, on the disk) share a disk of N
//       free bytes in blocks of B (1024), which takes writes as a real disk
//       does (support/disk_model.hpp): whole blocks, each page of a write
//       whole or not at all, then ENOSPC.
//
// Usage, in the directory of the run: zoprant_unbatched [OPTIONS] FILE [/q]
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/sites.hpp"
#include "support/disk_model.hpp"
#include "support/events.hpp"
#include "support/expect.hpp"

namespace {

namespace site = app::site;

constexpr int stop_code = 0x9006;
// The end sequence's closing of the channels still open has a location of
// its own, outside the tool's steps.
constexpr std::uint16_t end_sequence_site = 0x0F12;

// Every end but the normal one: an error number, or the stop, raised at a
// code location.
struct Failure {
    int number;
    std::uint16_t site;
};

std::string_view message(int number) {
    switch (number) {
    case stop_code: return "STOP";
    case 7: return "Speicherkapazit\x84t reicht nicht aus";
    case 53: return "Datei nicht gefunden";
    case 57: return "Ger\x84te-E/A-Fehler";
    case 61: return "Diskette/Festplatte voll";
    case 67: return "Zu viele Dateien";
    case 70: return "Zugriff nicht gestattet";
    case 75: return "Pfad-/Datei-Zugriffsfehler";
    case 76: return "Pfad nicht gefunden";
    default: return "Fehler kann nicht ausgegeben werden";
    }
}

// The rows of the errno table that a run on a local disk can meet; every
// other errno is 75 here.
int open_error(int e, bool sequential) {
    switch (e) {
    case ENOENT: case ENOTDIR: return 76;
    case EROFS: case ETXTBSY: case EAGAIN: case EBUSY: return 70;
    case EMFILE: case ENFILE: return sequential ? 67 : 75;
    case ENOSPC: case EDQUOT: return 67;
    case ENOMEM: return 7;
    case EIO: return 57;
    default: return 75;
    }
}

int io_error(int e) {
    switch (e) {
    case ENOSPC: case EDQUOT: case EFBIG: return 61;
    case EROFS: case ETXTBSY: case EAGAIN: case EBUSY: return 70;
    case ENOMEM: return 7;
    case EIO: return 57;
    default: return 75;
    }
}

// Stream mode: every byte is a write of its own; one that does not get out
// is lost and the run goes on.
// The moments that the options above play.
using testing_support::Event;

struct Moments {
    std::size_t console_takes = SIZE_MAX;
    std::optional<Event> then;  // none: the reader goes on
    bool terminal = false;
    std::size_t disk_room = SIZE_MAX;  // bytes, in whole blocks
    std::size_t block_bytes = 1024;
    bool console_on_disk = false;
};
Moments moments;

// A break that came, performed at the next keyboard poll; a quit that came.
// The handlers write them.
volatile std::sig_atomic_t break_signal = 0;
volatile std::sig_atomic_t quit_arrived = 0;

struct Break {
    int signal_number;
};

[[noreturn]] void end_by_quit() {
    signal(SIGQUIT, SIG_DFL);
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGQUIT);
    sigprocmask(SIG_UNBLOCK, &quit, nullptr);
    raise(SIGQUIT);
    _exit(128 + SIGQUIT);
}

void poll_keyboard() {
    if (quit_arrived != 0) end_by_quit();
    if (break_signal != 0) throw Break{break_signal};
}

extern "C" void unbatched_on_signal(int signal_number) {
    if (signal_number == SIGQUIT) {
        quit_arrived = 1;
    } else if (break_signal == 0) {
        break_signal = signal_number;
    }
}

// The signals of the real objects, each where it was not ignored at the
// start, with no restart: a write that waits for a reader is interrupted.
void install_handlers() {
    signal(SIGPIPE, SIG_IGN);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction before {};
        sigaction(s, nullptr, &before);
        if (before.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = unbatched_on_signal;
        sigemptyset(&action.sa_mask);
        sigaction(s, &action, nullptr);
    }
}

// One console byte to the real standard output.
enum class Wrote { byte, lost, gave_way };
Wrote write_console_byte(char b) {
    while (true) {
        const ssize_t n = ::write(STDOUT_FILENO, &b, 1);
        if (n == 1) return Wrote::byte;
        if (n == 0 || errno != EINTR) return Wrote::lost;
        if (quit_arrived != 0) end_by_quit();
        // A break key on a terminal waits for the output to go on.
        if (break_signal != 0 && (break_signal != SIGINT || isatty(STDOUT_FILENO) != 1)) return Wrote::gave_way;
    }
}

// The played disk, as a real one takes writes (support/disk_model.hpp).
std::optional<testing_support::BlockDisk> played_disk;

// A write to a file on the played disk: the pages that fit, then ENOSPC.
ssize_t disk_write(int fd, const void* bytes, std::size_t count) {
    if (!played_disk || !played_disk->holds(fd)) return ::write(fd, bytes, count);
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    const std::size_t fits = played_disk->write(fd, static_cast<std::uint64_t>(at), count);
    if (fits == 0) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, bytes, fits);
}

// A file of the run that the played disk holds, with what it holds already.
void on_played_disk(int fd) {
    struct stat st {};
    if (played_disk && ::fstat(fd, &st) == 0) played_disk->add(fd, static_cast<std::uint64_t>(st.st_size));
}

class Console {
public:
    void byte(char b) {
        if (gave_way_) {
            lost_ = true;
            return;
        }
        if (written_ == moments.console_takes) {
            if (!reader_waits()) {
                lost_ = true;
                return;
            }
        }
        if (moments.console_on_disk) {
            if (disk_write(STDOUT_FILENO, &b, 1) != 1) lost_ = true;
        } else if (const Wrote wrote = write_console_byte(b); wrote != Wrote::byte) {
            lost_ = true;
            // Interrupted by a break while it waited: every later byte is lost too.
            gave_way_ = wrote == Wrote::gave_way;
        }
        ++written_;
    }
    // A notice's bytes: outside the fit rule and the column.
    void direct(std::string_view bytes) {
        for (const char b : bytes) byte(b);
    }
    void line_end() {
        byte('\r');
        byte('\n');
        used_ = 0;
    }
    // One item: the fit rule first, then its bytes (0x00 writes nothing, CR
    // and LF each a line end).
    void item(std::string_view bytes) {
        if (used_ > 0 && used_ + bytes.size() > 80) line_end();
        for (const char b : bytes) {
            if (b == '\0') continue;
            if (b == '\r' || b == '\n') {
                line_end();
                continue;
            }
            byte(b);
            ++used_;
        }
    }
    void line(std::string_view text) {
        item(text);
        line_end();
    }
    bool lost() const { return lost_; }

private:
    // The reader takes nothing while the event comes. False where the write
    // gives way: this byte and every later one are lost.
    bool reader_waits() {
        if (!moments.then) return true;  // the reader goes on
        switch (*moments.then) {
        case Event::interrupt:
            break_signal = break_signal != 0 ? break_signal : SIGINT;
            if (moments.terminal) return true;  // the output goes on, and the break comes after
            gave_way_ = true;
            return false;
        case Event::terminate:
        case Event::hang_up:
            break_signal = break_signal != 0 ? break_signal : moments.then == Event::terminate ? SIGTERM : SIGHUP;
            gave_way_ = true;
            return false;
        case Event::quit:
            signal(SIGQUIT, SIG_DFL);
            raise(SIGQUIT);
            _exit(128 + SIGQUIT);
        default:
            return true;  // the reader goes on
        }
    }

    std::size_t written_ = 0;
    bool gave_way_ = false;
    std::size_t used_ = 0;
    bool lost_ = false;
};

struct Channel {
    int fd = -1;
    bool sequential = false;
    bool truncation_pending = false;
    std::string buffer;  // sequential writing: the next write-out, 0 to 512 bytes
};

class Channels {
public:
    // `flags` O_RDWR for records, O_WRONLY for sequential writing, O_RDONLY
    // for byte access. A missing file is created empty, closed and opened
    // again, for reading too.
    void open(const char* name, int number, int flags, rt::Site at) {
        const bool sequential = flags == O_WRONLY;
        int fd = ::open(name, flags);
        if (fd < 0 && errno == ENOENT) {
            const int created = ::open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (created < 0) throw Failure{open_error(errno, sequential), at.offset};
            ::close(created);
            fd = ::open(name, flags);
        }
        if (fd < 0) throw Failure{open_error(errno, sequential), at.offset};
        if (sequential) on_played_disk(fd);
        channel_[static_cast<std::size_t>(number)] = Channel{fd, sequential, sequential, {}};
    }

    std::int32_t length(int number, rt::Site at) {
        struct stat st {};
        if (::fstat(slot(number).fd, &st) != 0) throw Failure{io_error(errno), at.offset};
        return static_cast<std::int32_t>(st.st_size);
    }

    std::string read_all(int number, rt::Site at) {
        std::string bytes;
        char chunk[65536];
        while (true) {
            const ssize_t n = ::pread(slot(number).fd, chunk, sizeof chunk, static_cast<off_t>(bytes.size()));
            if (n == 0) return bytes;
            if (n < 0) throw Failure{io_error(errno), at.offset};
            bytes.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // A byte that arrives at a full buffer writes it out first.
    void write(int number, char byte, rt::Site at) {
        Channel& ch = slot(number);
        if (ch.buffer.size() == 512) write_out(ch, at);
        ch.buffer += byte;
    }

    void close(int number, rt::Site at) {
        Channel& ch = slot(number);
        if (ch.fd < 0) return;
        if (ch.sequential) write_out(ch, at);
        const int fd = ch.fd;
        ch = Channel{};
        if (played_disk) played_disk->forget(fd);
        if (::close(fd) != 0) throw Failure{io_error(errno), at.offset};
    }

    void close_all(rt::Site at) {
        for (int number = 1; number <= 3; ++number) close(number, at);
    }

private:
    Channel& slot(int number) { return channel_[static_cast<std::size_t>(number)]; }

    // One write for the whole buffer. A failure, a short write among them,
    // frees the channel before its error is raised: the file keeps every
    // byte that fitted.
    void write_out(Channel& ch, rt::Site at) {
        if (ch.truncation_pending) {
            ch.truncation_pending = false;
            if (::ftruncate(ch.fd, 0) != 0) fail(ch, io_error(errno), at);
            if (played_disk) played_disk->cut(ch.fd, 0);
        }
        if (!ch.buffer.empty()) {
            const ssize_t n = disk_write(ch.fd, ch.buffer.data(), ch.buffer.size());
            if (n < 0) fail(ch, io_error(errno), at);
            if (static_cast<std::size_t>(n) < ch.buffer.size()) fail(ch, 61, at);
        }
        ch.buffer.clear();
    }

    [[noreturn]] static void fail(Channel& ch, int number, rt::Site at) {
        if (played_disk) played_disk->forget(ch.fd);
        ::close(ch.fd);
        ch = Channel{};
        throw Failure{number, at.offset};
    }

    std::array<Channel, 4> channel_{};
};

void delete_leftover() {
    struct stat st {};
    if (::lstat("zoprant.tmp", &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) return;
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) throw Failure{75, site::delete_leftover.offset};
    if (::unlink("zoprant.tmp") != 0)
        throw Failure{errno == EACCES || errno == EPERM || errno == EROFS ? 75 : 53, site::delete_leftover.offset};
}

// The working copy is complete, or removed; nothing goes to the console.
void make_working_copy(const std::string& from) {
    const int in = ::open(from.c_str(), O_RDONLY);
    if (in < 0) return;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return;
    }
    const int out = ::open("zoprant.tmp", O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (out < 0) {
        ::close(in);
        return;
    }
    bool whole = true;
    char chunk[65536];
    for (ssize_t n = 0; whole && (n = ::read(in, chunk, sizeof chunk)) != 0;)
        whole = n > 0 && ::write(out, chunk, static_cast<std::size_t>(n)) == n;
    whole = ::close(out) == 0 && whole;
    ::close(in);
    if (!whole) ::unlink("zoprant.tmp");
}

void write_notice(Console& console, const Failure& failure) {
    char location[16];
    std::snprintf(location, sizeof location, "1F35:%04X", static_cast<unsigned>(failure.site));
    if (failure.number == stop_code) console.direct("\r\n");
    console.direct("\r\n" + std::string(message(failure.number)) +
                   " in Zeile Keine Zeilennummer in Modul ZOPRANT  an Adresse " + location + "\r\n");
}

std::string number_item(unsigned value) { return " " + std::to_string(value) + " "; }

// The steps of a run; returns the exit status of a normal end.
int run_steps(std::string_view tail, Console& console, Channels& channels) {
    while (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
    while (!tail.empty() && tail.back() == ' ') tail.remove_suffix(1);
    std::string typed(tail);
    std::string argument;
    for (const char c : typed) argument += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    const bool quiet = argument.ends_with(" /q");
    if (quiet) {
        argument.resize(argument.size() - 3);
        typed.resize(argument.size());
    }
    // Every step begins with the keyboard poll; where a console write can
    // come before it, it is written out here.
    if (!quiet)
        for (const std::string_view line : testing_support::banner_lines) console.line(line);
    poll_keyboard();  // 4
    delete_leftover();
    if (!quiet) console.line("File: " + argument);
    poll_keyboard();  // 7
    // The name as typed finds the input; the comparisons give no other.
    make_working_copy(typed);

    channels.open("zoprant.tmp", 1, O_RDWR, site::open_copy_records);
    if (channels.length(1, site::length_records) == 0) {
        console.line("Keine Datei vorhanden!");
        throw Failure{stop_code, site::stop_no_file.offset};
    }
    channels.close(1, site::close_copy_records);
    channels.open("zoprant.tmp", 1, O_RDONLY, site::open_copy_bytes);
    channels.open("zoprant.out", 2, O_WRONLY, site::open_output);
    const std::int32_t length = channels.length(1, site::length_bytes);
    channels.open("zoprant.bin", 3, O_RDONLY, site::open_table);
    const std::string copy = channels.read_all(1, site::read_copy);
    const std::string table = channels.read_all(3, site::read_table);

    const std::int32_t interval = length / 80 + 1;
    std::int32_t counter = 0;
    std::int32_t zeilen = 0;
    unsigned pending = 0;
    bool lossy = false;
    for (std::int32_t position = 1; position <= length; ++position) {
        const auto byte = static_cast<unsigned char>(copy[static_cast<std::size_t>(position - 1)]);
        if (pending > 193) {
            const std::size_t offset = pending * 256 + byte - 1;
            const char entry = offset < table.size() ? table[offset] : '\0';
            if (entry == '\0') {
                lossy = true;
                console.item(testing_support::warning_text);
                console.item(number_item(pending));
                console.item(number_item(byte));
                console.line_end();
            }
            poll_keyboard();  // the write of the table byte
            channels.write(2, entry, site::write_table_byte);
            ++zeilen;
            pending = 0;
        } else if (byte > 193) {
            pending = byte;
        } else {
            channels.write(2, static_cast<char>(byte), site::write_byte);
        }
        if (++counter > interval) {
            if (!quiet) console.item(".");
            counter = 0;
        }
        poll_keyboard();  // the next byte's first step, or the count line's
    }

    if (!quiet) console.line(std::to_string(zeilen) + " Zeichen umgewandelt.");
    poll_keyboard();  // 16
    channels.close(1, site::close_copy);
    channels.close(2, site::close_output);
    channels.close_all(site::close_all);
    if (!quiet) {
        console.item("Zeilen&:");
        console.item(number_item(static_cast<unsigned>(zeilen)));
        console.line_end();
    }
    poll_keyboard();  // 18
    if (console.lost()) return 1;
    return lossy ? 3 : 0;
}

int run(std::string_view tail) {
    Console console;
    Channels channels;
    Failure failure{};
    int status = 1;
    try {
        return run_steps(tail, console, channels);
    } catch (const Failure& raised) {
        failure = raised;
        write_notice(console, failure);
    } catch (const Break& taken) {
        console.direct("*Unterbrochen*");
        status = 128 + taken.signal_number;
    }
    // The end sequence: every channel still open is closed; a failure there
    // has its own notice, and the closing goes on with the rest.
    while (true) {
        try {
            channels.close_all({end_sequence_site});
            break;
        } catch (const Failure& raised) {
            write_notice(console, raised);
            status = 1;
        }
    }
    return status;
}

}  // namespace

// The options of the moments, before the tool's own arguments.
int take_options(int argc, char** argv) {
    int i = 1;
    const auto event_of = [](std::string_view name) {
        if (const std::optional<Event> event = testing_support::event_named(name)) return *event;
        std::fprintf(stderr, "zoprant_unbatched: no event %.*s\n", static_cast<int>(name.size()), name.data());
        std::exit(125);
    };
    for (; i < argc && std::string_view(argv[i]).starts_with("--"); ++i) {
        const std::string_view option = argv[i];
        const bool has_value = i + 1 < argc;
        if (option == "--console-takes" && has_value) {
            moments.console_takes = std::stoul(argv[++i]);
        } else if (option == "--then" && has_value) {
            moments.then = event_of(argv[++i]);
        } else if (option == "--terminal") {
            moments.terminal = true;
        } else if (option == "--disk-room" && has_value) {
            moments.disk_room = std::stoul(argv[++i]);
        } else if (option == "--block-bytes" && has_value) {
            moments.block_bytes = std::stoul(argv[++i]);
        } else if (option == "--console-on-disk") {
            moments.console_on_disk = true;
        } else {
            std::fprintf(stderr, "zoprant_unbatched: unknown option %s\n", argv[i]);
            std::exit(125);
        }
    }
    return i;
}

// The whole tool: also linked into the sweep's tests, which start it in a
// child process of their own without a program to load.
int unbatched_tool_main(int argc, char** argv) {
    // A file size limit shows as EFBIG, as in the tool.
    signal(SIGXFSZ, SIG_IGN);
    std::string tail;
    const int first = take_options(argc, argv);
    if (moments.console_takes == SIZE_MAX) install_handlers();
    if (moments.disk_room != SIZE_MAX) {
        played_disk.emplace(moments.disk_room / moments.block_bytes, moments.block_bytes);
        if (moments.console_on_disk) on_played_disk(STDOUT_FILENO);
    }
    for (int i = first; i < argc; ++i) tail += (i > first ? " " : "") + std::string(argv[i]);
    return run(std::string_view(tail).substr(0, tail.find('\r')));
}

#ifndef ZOPRANT_UNBATCHED_LINKED
int main(int argc, char** argv) { return unbatched_tool_main(argc, argv); }
#endif
