/*
 * Turns the way a run ended into English lines for a user at a terminal. explain_end checks that
 * standard error is a terminal, then end_reason sorts the end by exit status and by stop code. A
 * stop is explained from what the copying of the input met, a run-time error from the call site
 * where it was raised, which the table of steps translates into an action and a file. The run-time
 * branch may also look at the file or the lock holder as they are now, so its text can depend on
 * the state after the run. An empty string means there is nothing to say.
 */
#include "app/end_reasons.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "app/command_tail.hpp"
#include "app/sites.hpp"
#include "rt/files/names.hpp"
#include "rt/sys/errno_map.hpp"
#include "rt/sys/sys.hpp"
#include "rt/sys/write_fully.hpp"
#include "table/format.hpp"

namespace app {
namespace {

// What the step at a call site was doing, and to which of the run's files.
struct Step {
    // The key of the table: compared with the offset of the site at which the run ended.
    std::uint16_t site = 0;
    std::string_view doing;
    std::string_view file;  // empty: none of them
};
// The closing of every channel still open when a run ends otherwise than
// normally (its last write-out of zoprant.out).
constexpr std::uint16_t end_sequence_site = 0x0F12;
// The first entry with the site's offset wins. Each action is worded to follow "cannot " and to
// stand before the file's name. The two writes of the conversion loop, table byte and plain byte,
// have sites of their own but share one text; advancing the position counts as reading the working
// copy, since the read follows it.
const Step steps[] = {
    {site::delete_leftover.offset, "remove the leftover working copy", working_copy_name},
    {site::close_all_no_name.offset, "close the files", ""},
    {site::open_copy_records.offset, "open the working copy", working_copy_name},
    {site::length_records.offset, "measure the working copy", working_copy_name},
    {site::close_copy_records.offset, "close the working copy", working_copy_name},
    {site::open_copy_bytes.offset, "open the working copy", working_copy_name},
    {site::open_output.offset, "create the output file", output_name},
    {site::length_bytes.offset, "measure the working copy", working_copy_name},
    {site::open_table.offset, "open the conversion table", table::file_name},
    {site::next_position.offset, "read the working copy", working_copy_name},
    {site::read_copy.offset, "read the working copy", working_copy_name},
    {site::read_table.offset, "read the conversion table", table::file_name},
    {site::write_table_byte.offset, "write the output file", output_name},
    {site::write_byte.offset, "write the output file", output_name},
    {site::close_copy.offset, "close the working copy", working_copy_name},
    {site::close_output.offset, "write the output file", output_name},
    {site::close_all.offset, "close the conversion table", table::file_name},
    {end_sequence_site, "write the output file", output_name},
};

Step step_at(rt::Site site) {
    for (const Step& step : steps)
        if (step.site == site.offset) return step;
    // A site without an entry still gives a sentence, "cannot go on: " and the reason, with no
    // file to look at.
    return Step{site.offset, "go on", ""};
}

// Ends each text with a line end, so that two results joined with + make two complete lines.
std::string line(std::string_view text) { return "zoprant: " + std::string(text) + "\n"; }

// An errno that the failed call left, told by the error it raised: it is
// the system's reason only where it maps to that error.
bool raised_by(int system_error, int number) {
    // 0 means that no errno was kept, so the caller falls back to meaning().
    if (system_error == 0) return false;
    // Which error an errno maps to depends on the operation, and the operation is not recorded in
    // the run's end; a match under one of these is enough.
    for (const rt::FileOp op : {rt::FileOp::open_sequential, rt::FileOp::open_other, rt::FileOp::io, rt::FileOp::remove})
        if (rt::run_error_for(system_error, op) == number) return true;
    return false;
}

// What a file is, where it is no regular file.
std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISCHR(mode)) return "a character device";
    return "no regular file";
}

// What each error means where the system said nothing the run kept.
std::string_view meaning(int number) {
    switch (number) {
    case rt::err::overflow: return "a number overflows";
    case rt::err::out_of_memory: return "no memory left";
    case rt::err::device_fault: return "the drive reports a write fault";
    case rt::err::file_not_found: return "it cannot be removed";
    case rt::err::device_io: return "an input/output error of the device";
    case rt::err::disk_full: return "the disk is full, or a file size limit was reached";
    case rt::err::bad_record: return "a position the file system cannot reach";
    case rt::err::too_many_files: return "too many open files, or no room for another directory entry";
    case rt::err::device_unavailable: return "the device is not there";
    case rt::err::access_denied: return "access is refused: a read-only medium, or a file busy or locked";
    case rt::err::not_ready: return "no medium in the drive";
    case rt::err::medium_error: return "a medium of the wrong type";
    case rt::err::path_access: return "access is refused";
    case rt::err::path_not_found: return "a directory of the path does not exist";
    default: return "a fault of the tool itself";
    }
}

// zoprant --hlep, -h, /?: a name that no file has and that looks like an
// option. The option meant, or empty.
std::string option_meant(std::string_view typed) {
    const bool dashed = typed.starts_with('-');
    // For a name made up of dashes and slashes alone, find_first_not_of gives npos; the min turns
    // that into the length, so substr yields an empty word instead of throwing.
    std::string word(typed.substr(std::min(typed.find_first_not_of("-/"), typed.size())));
    for (char& c : word) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    // An absolute path starts with a slash too, so a slash counts as a switch only before one of
    // these five words and with no second slash: /h is one, /etc/help is not. A leading dash is
    // enough by itself.
    const bool dos_switch = typed.starts_with('/') && typed.find('/', 1) == std::string_view::npos &&
                            (word == "?" || word == "h" || word == "help" || word == "v" || word == "version");
    if (!dashed && !dos_switch) return {};
    // The nearer of the two by edits, a beginning of "version" being it.
    const auto edits = [&](std::string_view to) {
        // Edit distance in a single row: after round i, row[j] is the number of insertions,
        // deletions and replacements that turn the first i letters of the word into the first j of
        // the option. For "hlep" it ends at 2 against "help" and 7 against "version".
        std::vector<std::size_t> row(to.size() + 1);
        for (std::size_t j = 0; j <= to.size(); ++j) row[j] = j;
        for (std::size_t i = 1; i <= word.size(); ++i) {
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= to.size(); ++j) {
                // The old value must be saved before it is overwritten: it is the diagonal
                // neighbour of the next column.
                const std::size_t above = row[j];
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (word[i - 1] == to[j - 1] ? 0 : 1)});
                diagonal = above;
            }
        }
        return row[to.size()];
    };
    // Every string starts with the empty one, so without the first test a bare "--" would be taken
    // for version. The comparison is strict, so a tie goes to help; "-v" and "--vers" are settled
    // as beginnings of "version" before any distance counts.
    const bool version = !word.empty() && (std::string_view("version").starts_with(word) || edits("version") < edits("help"));
    return version ? "--version" : "--help";
}

// Why "Keine Datei vorhanden!": what the copy of the input met.
std::string stop_reason(const Argument& argument, const CopyOutcome& copy) {
    using Result = CopyOutcome::Result;
    // Two spellings of one name: the typed one goes into the messages, the lower-case one is
    // compared with the working copy's name.
    const std::string typed = copy_source_name(argument.typed);
    const std::string name = copy_source_name(argument.name);
    switch (copy.result) {
    case Result::not_opened:
        // Must come before the general ENOENT case, which would say that the file does not exist
        // although the user may just have seen it.
        if (copy.error == ENOENT && (name == working_copy_name || name == "./" + std::string(working_copy_name)))
            return line(typed + " is the name of the working copy, which every run removes first; "
                                "rename the file to convert it");
        if (copy.error == ENOENT) {
            // With no option recognised, control goes on to the plain "cannot read" line below.
            if (const std::string option = option_meant(typed); !option.empty())
                return line("there is no file named " + typed) +
                       line("did you mean zoprant " + option + "? (zoprant takes a file name, or " + option +
                            " alone)");
        }
        return line("cannot read " + typed + ": " + std::strerror(copy.error));
    case Result::not_regular:
        return line(typed + " is " + kind_of(copy.source_mode) +
                    (S_ISDIR(copy.source_mode) ? "; zoprant converts one file at a time"
                                               : "; zoprant converts a regular file only"));
    case Result::not_created:
        return line("cannot make the working copy " + std::string(working_copy_name) + " here: " +
                    std::strerror(copy.error));
    case Result::failed:
        return line("cannot copy " + typed + " to the working copy " + std::string(working_copy_name) + ": " +
                    std::strerror(copy.error) +
                    (copy.error == ENOSPC || copy.error == EDQUOT ? " (the disk of this folder is full)" : ""));
    case Result::cut_short:
        return line("the copy of " + typed + " to the working copy was cut short");
    case Result::made:
        // The source's size tells two empty working copies apart: an empty input, or an input with
        // bytes whose copy has none.
        if (copy.source_bytes == 0) return line(typed + " is empty (0 bytes): there is nothing to convert");
        return line("the working copy " + std::string(working_copy_name) + " of " + typed + " is empty");
    case Result::not_tried:
        break;
    }
    return {};
}

// Why a run-time error: the step, its file, and what the system said (or,
// where the run kept nothing the system said, what the file is now).
std::string error_reason(const Argument& argument, const rt::RunEnd& end, rt::LockState lock) {
    const int number = end.stop_code;
    // Needs all three conditions: the same error at another step, or with the lock not held by
    // another run, is explained by the general path below. A holder of 0 or less is unknown and
    // leaves the process number out.
    if (number == rt::err::access_denied && end.site.offset == site::delete_leftover.offset &&
        lock == rt::LockState::held_by_another) {
        const long holder = rt::directory_lock_holder();
        return line("another run of zoprant" + (holder > 0 ? " (process " + std::to_string(holder) + ")" : "") +
                    " holds this folder, so this run touched no file") +
               line("wait for it to end, or convert in another folder");
    }
    // Lengths are kept in 32 signed bits, so the largest is 2147483647 bytes, one below 2 GiB. An
    // overflow at any other site gets the general wording.
    if (number == rt::err::overflow &&
        (end.site.offset == site::length_records.offset || end.site.offset == site::length_bytes.offset))
        return line("the working copy of " + copy_source_name(argument.typed) +
                    " is 2 GiB or more: zoprant converts a text below 2 GiB; split it");
    if (number == rt::err::out_of_memory) return line("no memory left for the run");

    const Step step = step_at(end.site);
    std::string file;
    std::string found;  // what the file is now, where that is the reason
    if (!step.file.empty()) {
        file = rt::Names().resolve(step.file);
        struct stat st {};
        // lstat looks at a link itself, not at its target; a link then matches neither branch, and
        // the reason comes from the errno or the error number.
        if (rt::sys.lstat(file.c_str(), &st) == 0 && number == rt::err::path_access) {
            if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
                found = "it is " + kind_of(st.st_mode);
            } else if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
                // Judged by the owner's write bit, not by what this user may do: mode 0444 is
                // read-only here even for root, 0644 is not.
                found = "it is read-only (its owner may not write it), which zoprant honours for every user";
            }
        }
    }
    // The most specific reason wins: what the file is now, then the system's text if that errno
    // can have raised this error, then the general meaning of the number.
    std::string reason = !found.empty()                     ? found
                         : raised_by(end.system_error, number) ? std::string(std::strerror(end.system_error))
                                                               : std::string(meaning(number));
    std::string said = line("cannot " + std::string(step.doing) + (file.empty() ? "" : " " + file) + ": " + reason);
    // Relies on the opening words of the read-only text set above; change both together.
    if (found.starts_with("it is read-only") && end.site.offset == site::delete_leftover.offset)
        said += line("make it writable (chmod u+w " + file + ") or remove it");
    if (number == rt::err::disk_full && step.file == output_name)
        said += line(file + " holds what was converted before the disk was full");
    return said;
}

}  // namespace

std::string end_reason(std::string_view tail, const RunReport& report, int exit_status, rt::LockState lock) {
    // By shell convention a status above 128 stands for an end by a signal, such as 130 for
    // SIGINT.
    if (exit_status == rt::status::converted || exit_status == rt::status::lossy || exit_status > 128) return {};
    const Argument argument = normalise_tail(tail);
    if (exit_status == rt::status::no_name)
        return line("no file name given: zoprant FILE converts FILE; zoprant --help tells more");
    const rt::RunEnd& end = report.end;
    // The conversion statuses have returned above, so a normal end that gets here is reported as
    // trouble with the console's output. Without an errno the text names the likely causes.
    if (end.stop_code == rt::stop_code_normal)
        return line("standard output did not take every line of the console: " +
                    std::string(end.system_error != 0 ? std::strerror(end.system_error) : "a full disk or a closed pipe") +
                    "; zoprant.out is whole");
    if (end.stop_code == rt::stop_code_stop) return stop_reason(argument, report.copy);
    if (end.stop_code == rt::stop_code_break) return {};
    return error_reason(argument, end, lock);
}

void explain_end(std::string_view tail, const RunReport& report, int exit_status, rt::LockState lock) {
    // Asked first, so that a run with standard error redirected does none of the file look-ups
    // behind the text.
    if (rt::sys.isatty(STDERR_FILENO) != 1) return;
    const std::string said = end_reason(tail, report, exit_status, lock);
    if (!said.empty()) rt::write_fully(STDERR_FILENO, said.data(), said.size());
}

}  // namespace app
