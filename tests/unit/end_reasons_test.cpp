// The English reason of a failing end, from what the run kept of it: the
// ends an e2e test cannot bring about cheaply (a working copy of 2 GiB, no
// memory, a failure whose errno the run did not keep), one row each.
#include <gtest/gtest.h>

#include <cerrno>

#include "app/end_reasons.hpp"
#include "app/sites.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;
using Result = app::CopyOutcome::Result;

TEST(EndReasons, EachEndFromWhatTheRunKept) {
    struct Row {
        const char* what;
        int exit_status;
        rt::RunEnd end;
        app::CopyOutcome copy;
        std::string said;
    };
    const rt::RunEnd stop{rt::stop_code_stop, app::site::stop_no_file, rt::status::failed};
    const Row rows[] = {
        {"a copy of 2 GiB or more", 1, {rt::err::overflow, app::site::length_records, 1, 0}, {Result::made},
         "zoprant: the working copy of Brief.txt is 2 GiB or more: zoprant converts a text below 2 GiB; split it\n"},
        {"no memory", 1, {rt::err::out_of_memory, app::site::out_of_memory, 1, 0}, {Result::made},
         "zoprant: no memory left for the run\n"},
        {"an input/output error reading the copy", 1, {rt::err::device_io, app::site::read_copy, 1, EIO}, {Result::made},
         "zoprant: cannot read the working copy zoprant.tmp: Input/output error\n"},
        {"a file size limit at the last block", 1, {rt::err::disk_full, app::site::close_output, 1, EFBIG},
         {Result::made},
         "zoprant: cannot write the output file zoprant.out: File too large\n"
         "zoprant: zoprant.out holds what was converted before the disk was full\n"},
        // An errno that does not tell the error raised is no reason: the
        // error's meaning is said instead.
        {"a full disk whose errno went", 1, {rt::err::disk_full, app::site::write_byte, 1, ENOENT}, {Result::made},
         "zoprant: cannot write the output file zoprant.out: the disk is full, or a file size limit was reached\n"
         "zoprant: zoprant.out holds what was converted before the disk was full\n"},
        {"the working copy not made", 1, stop, {Result::not_created, EACCES},
         "zoprant: cannot make the working copy zoprant.tmp here: Permission denied\n"},
        {"a copy that failed part way", 1, stop, {Result::failed, EIO},
         "zoprant: cannot copy Brief.txt to the working copy zoprant.tmp: Input/output error\n"},
        {"a lost console", 1, rt::RunEnd{}, {Result::made, 0, 0, 5},
         "zoprant: standard output did not take every line of the console: a full disk or a closed pipe; "
         "zoprant.out is whole\n"},
        {"a conversion", 0, rt::RunEnd{}, {Result::made, 0, 0, 5}, ""},
        {"a lossy conversion", 3, rt::RunEnd{}, {Result::made, 0, 0, 5}, ""},
        {"a break", 130, {rt::stop_code_break, {}, 130, 0}, {Result::made, 0, 0, 5}, ""},
    };
    ScratchDir dir;  // none of the run's files there
    InDirectory here(dir.path());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        app::RunReport report;
        report.end = row.end;
        report.copy = row.copy;
        EXPECT_EQ(app::end_reason("Brief.txt /q", report, row.exit_status, rt::LockState::held), row.said);
    }
}

}  // namespace
