/*
 * Loops over write, moving past the bytes each call took and repeating a call that a signal
 * interrupted, until len is reached or a call fails.
 */
#include "codec/write_full.h"

#include <cerrno>
#include <unistd.h>

size_t write_full(int fd, const void *buf, size_t len)
{
    const char *p = static_cast<const char *>(buf);
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::write(fd, p + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC; // a write that takes nothing: the output ran out
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return done;
}
