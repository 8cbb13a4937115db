// A countdown injector on the system-call seam: the n-th call of one kind
// fails with a chosen errno, once or from then on. Every other call is real.
#pragma once

#include <string>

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

private:
    rt::SysOverride saved_;
};

}  // namespace testing_support
