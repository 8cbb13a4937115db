// The one mapping from a host errno to the tool's run-time error numbers.
#pragma once

namespace rt {

// What the failing call was doing; the mapping differs by operation.
enum class FileOp {
    open_sequential,  // opening (or creating) a file for sequential writing
    open_other,       // opening (or creating) for records or byte access
    io,               // a read, a write-out, closing, measuring
    remove,           // deleting a file
};

// Returns the run-time error number for `errno_value` during `op`.
int run_error_for(int errno_value, FileOp op);

}  // namespace rt
