/* The benchmark's "limit": the least data movement a run of the tool can do
 * in one process. The working copy zoprant.tmp of FILE is made in the kernel
 * (copy_file_range), then the copy is read back and written to zoprant.out
 * in 128 KiB blocks, nothing converted. Works in the current directory, as
 * the tool does; any failure ends it with status 1 and a message, so that a
 * benchmark never times a run that did less than the whole job.
 *
 *   limit FILE
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { block_bytes = 128 * 1024 };

static void fail(const char *what)
{
    fprintf(stderr, "limit: %s: %s\n", what, strerror(errno));
    exit(1);
}

/* Writes all of buf, or ends the run. */
static void write_all(int fd, const char *buf, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, buf, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("zoprant.out");
        }
        buf += n;
        len -= (size_t)n;
    }
}

int main(int argc, char **argv)
{
    static char block[block_bytes];

    if (argc != 2) {
        fprintf(stderr, "usage: limit FILE\n");
        return 2;
    }
    int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (in < 0)
        fail(argv[1]);
    int copy = open("zoprant.tmp", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (copy < 0)
        fail("zoprant.tmp");
    for (;;) {
        ssize_t n = copy_file_range(in, NULL, copy, NULL, (size_t)1 << 30, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("copy_file_range");
        }
        if (n == 0)
            break;
    }
    close(in);

    int out = open("zoprant.out", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        fail("zoprant.out");
    off_t at = 0;
    for (;;) {
        ssize_t n = pread(copy, block, sizeof block, at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("zoprant.tmp");
        }
        if (n == 0)
            break;
        write_all(out, block, (size_t)n);
        at += n;
    }
    if (close(out) != 0)
        fail("zoprant.out");
    close(copy);
    return 0;
}
