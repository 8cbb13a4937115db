/*
 * Replaces entries of the system call table so that a test can make a chosen call fail with a
 * chosen errno. The f_ functions of InjectFault record every call, ask fail_now whether it is the
 * one to fail, and otherwise go to the real system. The s_ functions of FailSetUpCall pass instead
 * to the table that was in force when it was armed, so it can be laid over another override. The
 * replacements are plain functions, so their state is global to this file, and arming the same
 * kind again starts its counts afresh.
 */
#include "fault_injection.hpp"

#include <array>
#include <cerrno>
#include <map>
#include <unistd.h>

namespace testing_support {
namespace {

Fault armed;
int seen = 0;
// Indexed by the value of a Call with no check, so all_calls has to grow with that enum.
std::array<int, std::size(all_calls)> calls_by_kind{};
std::map<int, std::string> paths;             // open descriptors and their names
std::map<std::string, std::size_t> written;   // bytes written per name

std::vector<TracedCall> traced;

std::string name_of(int fd) {
    const auto it = paths.find(fd);
    return it != paths.end() ? it->second : std::string();
}

// Counts and traces the call before any filter, so calls that do not match the fault show up too.
// `seen` counts matching calls only: with nth 2 the first passes and the second fails, and so do
// later ones if from_then_on is set. Without a descriptor fd stays -1, so a fault limited to
// only_fd never hits an open or unlink.
bool fail_now(TracedCall call, int fd = -1) {
    ++calls_by_kind[static_cast<std::size_t>(call.call)];
    const Call kind = call.call;
    traced.push_back(std::move(call));
    if (kind != armed.call) return false;
    if (armed.only_fd >= 0 && fd != armed.only_fd) return false;
    // `call` has been moved from by now; its name is in the trace.
    if (armed.only_file && traced.back().name != *armed.only_file) return false;
    ++seen;
    if (seen == armed.nth || (armed.from_then_on && seen > armed.nth)) {
        errno = armed.errno_value;
        return true;
    }
    return false;
}

bool fail_now(Call call, int fd) { return fail_now(TracedCall{call, name_of(fd)}, fd); }

int f_open(const char* p, int f, mode_t m) {
    if (fail_now(TracedCall{Call::open, p, f})) return -1;
    const int fd = rt::real_sys.open(p, f, m);
    if (fd >= 0) paths[fd] = p;
    return fd;
}
int f_close(int fd) {
    // Asked before the erase, as the trace and only_file need the name.
    const bool fail = fail_now(Call::close, fd);
    paths.erase(fd);
    if (fail) {
        rt::real_sys.close(fd);  // the descriptor is gone all the same, as with a real failing close
        // Set again, since the real close may have changed it.
        errno = armed.errno_value;
        return -1;
    }
    return rt::real_sys.close(fd);
}
ssize_t f_read(int fd, void* b, size_t n) { return fail_now(Call::read, fd) ? -1 : rt::real_sys.read(fd, b, n); }
ssize_t f_pread(int fd, void* b, size_t n, off_t o) {
    return fail_now(Call::pread, fd) ? -1 : rt::real_sys.pread(fd, b, n, o);
}
ssize_t f_write(int fd, const void* b, size_t n) {
    const std::string name = name_of(fd);
    // The trace holds the bytes the name had before this write: two writes of 512 show 0, then
    // 512.
    if (fail_now(TracedCall{Call::write, name, 0, name.empty() ? 0 : written[name]}, fd)) return -1;
    const ssize_t done = rt::real_sys.write(fd, b, n);
    if (done > 0 && !name.empty()) written[name] += static_cast<std::size_t>(done);
    return done;
}
int f_ftruncate(int fd, off_t l) { return fail_now(Call::ftruncate, fd) ? -1 : rt::real_sys.ftruncate(fd, l); }
int f_fstat(int fd, struct stat* st) { return fail_now(Call::fstat, fd) ? -1 : rt::real_sys.fstat(fd, st); }
// A second descriptor of a file keeps its name; it is never made to fail.
int f_dupfd(int fd, int lowest) {
    const int second = rt::real_sys.fcntl_dupfd(fd, lowest);
    if (second >= 0) paths[second] = name_of(fd);
    return second;
}
int f_unlink(const char* p) { return fail_now(TracedCall{Call::unlink, p}) ? -1 : rt::real_sys.unlink(p); }
ssize_t f_copy(int i, off_t* oi, int o, off_t* oo, size_t n, unsigned fl) {
    // Matched by the output descriptor; bytes copied here do not count in `written`.
    return fail_now(Call::copy_file_range, o) ? -1 : rt::real_sys.copy_file_range(i, oi, o, oo, n, fl);
}

}  // namespace

std::string call_name(Call call) {
    switch (call) {
    case Call::open: return "open";
    case Call::close: return "close";
    case Call::read: return "read";
    case Call::pread: return "pread";
    case Call::write: return "write";
    case Call::ftruncate: return "ftruncate";
    case Call::fstat: return "fstat";
    case Call::unlink: return "unlink";
    case Call::copy_file_range: return "copy_file_range";
    }
    return "?";
}

InjectFault::InjectFault(const Fault& fault) {
    armed = fault;
    seen = 0;
    calls_by_kind.fill(0);
    written.clear();
    traced.clear();
    saved_->open = f_open;
    saved_->close = f_close;
    saved_->read = f_read;
    saved_->pread = f_pread;
    saved_->write = f_write;
    saved_->ftruncate = f_ftruncate;
    saved_->fstat = f_fstat;
    saved_->unlink = f_unlink;
    saved_->fcntl_dupfd = f_dupfd;
    saved_->copy_file_range = f_copy;
}

InjectFault::~InjectFault() { armed.nth = 0; }

int InjectFault::calls_of(Call call) { return calls_by_kind[static_cast<std::size_t>(call)]; }
const std::vector<TracedCall>& InjectFault::trace() { return traced; }

// Matches by ending, so a bare file name finds its full path; several paths with that ending are
// summed.
std::size_t InjectFault::bytes_written_to(const std::string& name) {
    std::size_t total = 0;
    for (const auto& [path, bytes] : written)
        if (path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0) total += bytes;
    return total;
}

namespace {

struct SetUpFault {
    SetUpCall call = SetUpCall::fallocate;
    int errno_value = 0;
    int nth = 0;
    int seen = 0;
    rt::Sys below{};  // the table in force when it was armed
};
SetUpFault set_up;

// An nth of 0 fails every call of the kind, any other value just that one.
bool set_up_fails(SetUpCall call) {
    if (call != set_up.call) return false;
    ++set_up.seen;
    if (set_up.nth != 0 && set_up.seen != set_up.nth) return false;
    errno = set_up.errno_value;
    return true;
}

int s_fallocate(int fd, int mode, off_t at, off_t bytes) {
    return set_up_fails(SetUpCall::fallocate) ? -1 : set_up.below.fallocate(fd, mode, at, bytes);
}
int s_fcntl_getfl(int fd) { return set_up_fails(SetUpCall::fcntl_getfl) ? -1 : set_up.below.fcntl_getfl(fd); }
off_t s_lseek(int fd, off_t offset, int whence) {
    // Only a query of the current offset can fail; other seeks are not even counted.
    if (whence == SEEK_CUR && set_up_fails(SetUpCall::lseek)) return -1;
    return set_up.below.lseek(fd, offset, whence);
}

}  // namespace

FailSetUpCall::FailSetUpCall(SetUpCall call, int errno_value, int nth) {
    // The table is copied before its entries are replaced; otherwise the s_ functions could end up
    // calling themselves.
    set_up = SetUpFault{call, errno_value, nth, 0, rt::SysOverride::in_force()};
    saved_->fallocate = s_fallocate;
    saved_->fcntl_getfl = s_fcntl_getfl;
    saved_->lseek = s_lseek;
}

// 0 would mean every call, while `seen` never equals -1.
FailSetUpCall::~FailSetUpCall() { set_up.nth = -1; }

int FailSetUpCall::calls() { return set_up.seen; }

}  // namespace testing_support
