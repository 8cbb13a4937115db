// A countdown injector on the system-call seam: the n-th call of one kind
// (on one file, where given) fails with a chosen errno, once or from then
// on. Every other call is real, and every call is traced.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rt/sys/sys.hpp"

namespace testing_support {

enum class Call { open, close, read, pread, write, ftruncate, fstat, unlink, copy_file_range };
inline constexpr Call all_calls[] = {Call::open,      Call::close,  Call::read,   Call::pread,          Call::write,
                                     Call::ftruncate, Call::fstat, Call::unlink, Call::copy_file_range};

std::string call_name(Call call);

struct Fault {
    Call call = Call::open;
    int nth = 1;             // 1 is the first call of that kind after arming; 0 never fails
    int errno_value = 0;
    bool from_then_on = false;
    int only_fd = -1;        // when set, only calls on this descriptor count (not for open/unlink)
    // When set, only calls on the file of this name count ("" for a
    // descriptor opened elsewhere, such as the console); see TracedCall.
    std::optional<std::string> only_file = std::nullopt;
};

// One call of a kind that can fail, while armed.
struct TracedCall {
    Call call = Call::open;
    std::string name;        // the file's name as opened; "" for a descriptor opened elsewhere (the console)
    int flags = 0;           // of an open
    std::size_t offset = 0;  // of a write: the bytes written to that name before it
};

// Arms `fault` for its scope; the seam is as it was afterwards.
class InjectFault {
public:
    explicit InjectFault(const Fault& fault);
    InjectFault(const InjectFault&) = delete;
    InjectFault& operator=(const InjectFault&) = delete;
    ~InjectFault();

    // Calls of each kind while armed, failed ones included.
    static int calls_of(Call call);
    // Bytes that writes really put into files whose name ends in `name`.
    static std::size_t bytes_written_to(const std::string& name);
    // Every call of the kinds above while armed, in order, failed ones included.
    static const std::vector<TracedCall>& trace();

private:
    rt::SysOverride saved_;
};

// The calls that set up the room a hand-over reorders into, which the
// countdown injector above leaves alone: the n-th call of one kind fails
// with a chosen errno (0: every call), every other call goes to the table
// that was in force before (a SeamDisk beneath, say).
enum class SetUpCall {
    fallocate,    // room taken ahead, and given back by punching
    fcntl_getfl,  // whether the console appends
    lseek,        // where the console's next bytes go (SEEK_CUR only)
};

class FailSetUpCall {
public:
    FailSetUpCall(SetUpCall call, int errno_value, int nth = 0);
    FailSetUpCall(const FailSetUpCall&) = delete;
    FailSetUpCall& operator=(const FailSetUpCall&) = delete;
    ~FailSetUpCall();

    // Calls of that kind while armed, failed ones included.
    static int calls();

private:
    rt::SysOverride saved_;
};

}  // namespace testing_support
