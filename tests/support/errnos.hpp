// Every errno that the mapping to run-time errors names, and one it does
// not (EPROTO, which maps as "anything else").
#pragma once

#include <cerrno>

namespace testing_support {

inline constexpr int mapped_errnos[] = {ENOENT, ENOTDIR, EACCES, EPERM,  EISDIR, ELOOP,  ENAMETOOLONG, EROFS,
                                        ETXTBSY, EAGAIN, EBUSY,  EMFILE, ENFILE, ENOSPC, EDQUOT,       EFBIG,
                                        ENOMEM, EIO,    ENXIO,  ENODEV, ENOMEDIUM, EMEDIUMTYPE, EPROTO};

}  // namespace testing_support
