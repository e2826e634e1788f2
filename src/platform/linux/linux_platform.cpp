// The device's own system calls. Offsets are 64-bit on every build, so that
// eMMC partitions beyond 2 GiB and 4 GiB are reachable on 32-bit ARM too.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8, "64-bit file offsets");

int plat_open(const char *path, int flags, int mode) { return ::open(path, flags, mode); }
int plat_close(int fd) { return ::close(fd); }
int64_t plat_lseek(int fd, int64_t offset, int whence) { return ::lseek(fd, off_t(offset), whence); }
ssize_t plat_read(int fd, void *buf, size_t len) { return ::read(fd, buf, len); }
ssize_t plat_write(int fd, const void *buf, size_t len) { return ::write(fd, buf, len); }
int plat_fsync(int fd) { return ::fsync(fd); }
int plat_ioctl(int fd, unsigned long request, void *arg) { return ::ioctl(fd, request, arg); }

bool plat_exists(const char *path)
{
    struct stat st;
    return ::stat(path, &st) == 0;
}

int plat_list_dir(const char *path, void (*each)(const char *name, void *ctx), void *ctx)
{
    DIR *dir = ::opendir(path);
    if (!dir)
        return -1;
    while (struct dirent *e = ::readdir(dir))
        each(e->d_name, ctx);
    ::closedir(dir);
    return 0;
}

int plat_kill(int pid, int sig) { return ::kill(pid, sig); }
void plat_sync() { ::sync(); }
void plat_sleep(unsigned seconds)
{
    while (seconds) // a signal cuts a sleep short; the wait is not over
        seconds = ::sleep(seconds);
}
void plat_usleep(unsigned usec) { ::usleep(usec); }

int64_t plat_monotonic_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

#ifdef BRANTLE_BENCH_PHASES
#include "platform/phase_marks.h"
void plat_phase_mark(const char *name, bool begin) { record_phase_mark(name, begin); }
#else
void plat_phase_mark(const char *, bool) {}
#endif
