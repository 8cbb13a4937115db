#include "working_copy.hpp"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <string>

#include "rt/files/names.hpp"
#include "rt/files/new_file.hpp"
#include "rt/output/disk_room.hpp"
#include "rt/base/signals.hpp"
#include "rt/sys/close_file.hpp"
#include "rt/sys/sys.hpp"
#include "rt/sys/write_fully.hpp"

namespace app {
namespace {

using rt::sys;

enum class KernelCopy { done, unsupported, failed };

// The copy goes in chunks, and between two of them a break request cuts it
// short (the copy is then removed) and a stop is served.
constexpr std::size_t chunk_bytes = std::size_t{32} << 20;

// One call of the copy, retried after a signal interrupted it: a stop is
// served before each try, and a break or a quit cuts the copy short (-1,
// EINTR: the keyboard poll after it ends the run).
template <typename Call>
ssize_t copy_step(Call&& call) {
    return rt::retry_unless_run_ends(rt::ends_at_next_poll, [&]() -> ssize_t {
        rt::serve_stops();
        if (rt::arrived(rt::ends_at_next_poll)) {
            errno = EINTR;
            return -1;
        }
        return call();
    });
}

// Copies what is left of `in` to `out` in the kernel. `unsupported` when the
// kernel cannot copy between these files at all, so the caller falls back to
// reading and writing. On a failure `error` is its errno (0 when a break or
// a quit cut the copy short).
KernelCopy copy_in_kernel(int in, int out, int& error) {
    bool copied_any = false;
    while (true) {
        const ssize_t n = copy_step([&] { return sys.copy_file_range(in, nullptr, out, nullptr, chunk_bytes, 0); });
        if (n > 0) {
            copied_any = true;
            continue;
        }
        if (n == 0) return KernelCopy::done;
        if (errno == EINTR) {
            error = 0;  // cut short
            return KernelCopy::failed;
        }
        error = errno;
        const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL;
        return unsupported && !copied_any ? KernelCopy::unsupported : KernelCopy::failed;
    }
}

// The same by reading and writing.
bool copy_by_hand(int in, int out, int& error) {
    std::array<char, 64 * 1024> buffer{};
    while (true) {
        const ssize_t n = copy_step([&] { return sys.read(in, buffer.data(), buffer.size()); });
        if (n == 0) return true;
        if (n < 0) {
            error = errno == EINTR ? 0 : errno;  // 0: cut short
            return false;
        }
        error = rt::write_fully(out, buffer.data(), static_cast<std::size_t>(n)).error;
        if (error != 0) return false;
    }
}

}  // namespace

CopyOutcome make_working_copy(std::string_view source, std::string_view typed, rt::Names& names) {
    using Result = CopyOutcome::Result;
    const std::string from = names.resolve(source, typed);
    const int in = rt::retry_eintr([&] { return sys.open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0); });
    if (in < 0) return CopyOutcome{Result::not_opened, errno};
    struct stat st {};
    if (rt::retry_eintr([&] { return sys.fstat(in, &st); }) != 0) {
        const CopyOutcome outcome{Result::not_opened, errno};
        sys.close(in);
        return outcome;
    }
    if (!S_ISREG(st.st_mode)) {
        sys.close(in);
        return CopyOutcome{Result::not_regular, 0, st.st_mode};
    }
    // The working copy is made anew under its own name. (A second leftover
    // whose name differs only in case, which DOS could not hold, is not it:
    // found by the case rule, it would stop the copy and be converted instead
    // of the input.) So no run reads its directory for it either.
    const std::string to(working_copy_name);
    const int out = rt::retry_eintr([&] { return sys.open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
    if (out < 0) {
        const CopyOutcome outcome{Result::not_created, errno};
        sys.close(in);
        return outcome;
    }
    names.note(to);
    struct stat made {};
    if (rt::retry_eintr([&] { return sys.fstat(out, &made); }) == 0) rt::keep_owner_write(out, made);
    int error = 0;
    KernelCopy result = copy_in_kernel(in, out, error);
    if (result == KernelCopy::unsupported) result = copy_by_hand(in, out, error) ? KernelCopy::done : KernelCopy::failed;
    sys.close(in);
    // The copy stays open for the channels; a close of a second descriptor
    // of it reports its write-back as the copy's own close would.
    if (result == KernelCopy::done) {
        const int second = rt::retry_eintr([&] { return sys.fcntl_dupfd(out, 0); });
        error = second < 0 ? errno : rt::close_file(second, true);
        if (error != 0) result = KernelCopy::failed;
    }
    if (result != KernelCopy::done) {
        sys.close(out);
        rt::retry_eintr([&] { return sys.unlink(to.c_str()); });
        names.forget(to);
        return CopyOutcome{error == 0 ? Result::cut_short : Result::failed, error};
    }
    // ext4 keeps the blocks it set aside for a file's growth while the file
    // stays open; the copy stays open all run, and those blocks would stand
    // between the blocks of zoprant.out and of the console where the
    // unbatched tool, which closed its copy, left them free. A cut at the
    // copy's own length (where the copying left its position) gives them
    // back.
    const off_t copied = sys.lseek(out, 0, SEEK_CUR);
    if (copied >= 0) rt::give_back_room(out, copied);
    CopyOutcome outcome{Result::made, 0, st.st_mode, static_cast<std::uint64_t>(st.st_size)};
    outcome.fd = out;
    return outcome;
}

}  // namespace app
