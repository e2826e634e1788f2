#include "install/preflight/image_pass.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/holders.h"
#include "base/say.h"
#include "image/read_full.h"
#include "install/interrupt.h"

int read_image_once(int fd, uint64_t end, const std::vector<pass_consumer> &consumers)
{
    heap_buffer buf(PASS_BUFFER);
    if (!buf) {
        say("failed to malloc,%d\n", int(PASS_BUFFER));
        return -14;
    }
    posix_fadvise(fd, 0, off_t(end), POSIX_FADV_SEQUENTIAL);
    if (lseek(fd, 0, SEEK_SET) < 0) {
        say("failed to seek file,%m\n");
        return -14;
    }
    for (uint64_t at = 0; at < end;) {
        if (interrupt_caught())
            return -EINTR; // the install says it stopped before anything changed
        size_t want = end - at < PASS_BUFFER ? size_t(end - at) : PASS_BUFFER;
        errno = 0;
        ssize_t n = read_full(fd, buf.data, want);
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
