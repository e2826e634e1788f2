/*
 * Repeats read(), which may return fewer bytes than asked, so a count below len tells the caller
 * that the file ended.
 */
#include "image/read_full.h"

#include <cerrno>
#include <unistd.h>

ssize_t read_full(int fd, void *buf, size_t len)
{
    char *p = static_cast<char *>(buf);
    size_t done = 0;
    while (done < len) {
        ssize_t n = read(fd, p + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += size_t(n);
    }
    return ssize_t(done);
}
