#pragma once
// The host side of plat_lock_file, shared by both backends.
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// The lock file is never followed through a link, and is closed on exec so
// that no child keeps the lock after the tool has ended.
inline int lock_host_file(const char *path)
{
    int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) < 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}
