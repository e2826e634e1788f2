#pragma once
// Everything the device provides goes through here: device files, the MTD and
// block-device requests, /proc, signals, sync and sleeps. Two backends are
// chosen at link time: linux (the system calls themselves) and emulated (a
// device tree in a directory, see emulated/sim.h). Image files, extracted
// files and simulation files are ordinary files and use the C library.
//
// Results follow the system calls: -1 with errno set on failure.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

int plat_open(const char *path, int flags, int mode = 0);
int plat_close(int fd);
int64_t plat_lseek(int fd, int64_t offset, int whence);
ssize_t plat_read(int fd, void *buf, size_t len);
ssize_t plat_write(int fd, const void *buf, size_t len);
// Pushes what was written through fd onto the device. A block device's
// write returns once the bytes are in the page cache; its I/O errors show
// up here. MTD writes are synchronous, so their flush has nothing to do.
int plat_fsync(int fd);

// MEMGETINFO, MEMERASE, MEMGETBADBLOCK, MEMSETBADBLOCK, MEMGETOOBSEL,
// MEMWRITEOOB, MEMREADOOB, MEMWRITE, BLKROSET, BLKROGET, BLKGETSIZE, BLKSSZGET,
// BLKGETSIZE64, with the request numbers and records of <mtd/mtd-user.h>
// and <linux/fs.h>.
int plat_ioctl(int fd, unsigned long request, void *arg);

bool plat_exists(const char *path);

// Calls each(name, ctx) for every entry of the directory, in the order the
// directory yields them; -1 when it cannot be opened.
int plat_list_dir(const char *path, void (*each)(const char *name, void *ctx), void *ctx);

int plat_kill(int pid, int sig);
void plat_sync();
void plat_sleep(unsigned seconds);
void plat_usleep(unsigned usec);
// Nanoseconds on a clock that never steps back (CLOCK_MONOTONIC).
int64_t plat_monotonic_ns();

// Takes an exclusive lock (flock, non-blocking) on a lock file below "/run",
// creating it: the device's own file, or the one in the emulated tree's run/
// folder. Returns a descriptor that holds the lock until plat_close, or -1
// with errno set (EWOULDBLOCK when another process holds the lock).
int plat_lock_file(const char *path);

// Benchmarks only: marks the start (begin) or end of a phase of the run
// named name (a word, kept by pointer). The marks go to standard error when
// the outermost phase ends: in the emulated backend when BRANTLE_SIM_PHASES
// is set, in the linux backend only in a build made with
// BRANTLE_BENCH_PHASES, never in one that ships.
void plat_phase_mark(const char *name, bool begin);

// Marks a phase for as long as it is in scope.
struct plat_phase {
    const char *name;
    explicit plat_phase(const char *n) : name(n) { plat_phase_mark(name, true); }
    plat_phase(const plat_phase &) = delete;
    plat_phase &operator=(const plat_phase &) = delete;
    ~plat_phase() { plat_phase_mark(name, false); }
};

// A descriptor from plat_open, closed by plat_close on every path.
struct plat_fd {
    int fd = -1;
    plat_fd() = default;
    explicit plat_fd(int f) : fd(f) {}
    plat_fd(const plat_fd &) = delete;
    plat_fd &operator=(const plat_fd &) = delete;
    ~plat_fd() { reset(); }
    int get() const { return fd; }
    void reset(int f = -1) { if (fd >= 0) plat_close(fd); fd = f; }
};
