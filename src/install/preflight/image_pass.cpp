#include "install/preflight/image_pass.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/holders.h"
#include "base/say.h"

namespace {

// A full buffer, or what is left before end: the bytes read, 0 at the end
// of the file, -1 on a read error.
ssize_t fill(int fd, uint8_t *buf, size_t want, uint64_t at)
{
    size_t got = 0;
    while (got < want) {
        ssize_t n = ::pread(fd, buf + got, want - got, off_t(at + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += size_t(n);
    }
    return ssize_t(got);
}

} // namespace

int read_image_once(int fd, uint64_t end, const std::vector<pass_consumer> &consumers)
{
    heap_buffer buf(PASS_BUFFER);
    if (!buf) {
        say("failed to malloc,%d\n", int(PASS_BUFFER));
        return -14;
    }
    posix_fadvise(fd, 0, off_t(end), POSIX_FADV_SEQUENTIAL);
    for (uint64_t at = 0; at < end;) {
        size_t want = end - at < PASS_BUFFER ? size_t(end - at) : PASS_BUFFER;
        errno = 0;
        ssize_t n = fill(fd, buf.data, want, at);
        if (n <= 0) {
            if (n == 0)
                errno = ENODATA; // the file ends before the walk does
            say("failed to read image,%m,at %llu\n", (unsigned long long)at);
            return -14;
        }
        for (const pass_consumer &c : consumers)
            c.take(c.ctx, buf.data, size_t(n), at);
        at += uint64_t(n);
    }
    return 0;
}
