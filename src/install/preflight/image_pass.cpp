#include "install/preflight/image_pass.h"

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/holders.h"
#include "base/say.h"
#include "image/read_full.h"
#include "install/interrupt.h"

namespace {

using consumer_list = std::vector<pass_consumer>;

void hand_out(const consumer_list &consumers, const uint8_t *data, size_t n, uint64_t at)
{
    for (const pass_consumer &c : consumers)
        c.take(c.ctx, data, n, at);
}

size_t piece_at(uint64_t at, uint64_t end)
{
    return end - at < PASS_BUFFER ? size_t(end - at) : PASS_BUFFER;
}

int say_read_failed(uint64_t at)
{
    say("failed to read image,%m,at %llu\n", (unsigned long long)at);
    return -14;
}

// Bytes [from, end) through a buffer of our own, one read a piece.
int pass_by_reads(int fd, uint64_t from, uint64_t end, const consumer_list &consumers)
{
    heap_buffer buf(PASS_BUFFER);
    if (!buf) {
        say("failed to malloc,%d\n", int(PASS_BUFFER));
        return -14;
    }
    if (lseek(fd, off_t(from), SEEK_SET) < 0) {
        say("failed to seek file,%m\n");
        return -14;
    }
    for (uint64_t at = from; at < end;) {
        if (interrupt_caught())
            return -EINTR; // the install says it stopped before anything changed
        errno = 0;
        ssize_t n = read_full(fd, buf.data, piece_at(at, end));
        if (n <= 0) {
            if (n == 0)
                errno = ENODATA; // the file ends before the walk does
            return say_read_failed(at);
        }
        hand_out(consumers, buf.data, size_t(n), at);
        at += uint64_t(n);
    }
    return 0;
}

// A page of a mapping that cannot be read (an I/O error, or the file cut
// short since it was measured) raises SIGBUS where a read would have
// failed: the pass catches it and says what a read of that piece says.
// Per thread: a fault on another thread is no fault of the pass.
thread_local sigjmp_buf *fault_exit;

void on_fault(int)
{
    if (fault_exit)
        siglongjmp(*fault_exit, 1);
    signal(SIGBUS, SIG_DFL); // a fault outside a pass: the fault comes again, and ends the run
}

struct fault_catch {
    struct sigaction before {};
    fault_catch()
    {
        struct sigaction sa {};
        sa.sa_handler = on_fault;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGBUS, &sa, &before);
    }
    fault_catch(const fault_catch &) = delete;
    fault_catch &operator=(const fault_catch &) = delete;
    ~fault_catch() { sigaction(SIGBUS, &before, nullptr); }
};

// False when a page of the piece could not be read. Nothing with a
// destructor lives between the jump's two ends.
bool hand_out_caught(const consumer_list &consumers, const uint8_t *data, size_t n, uint64_t at)
{
    sigjmp_buf exit;
    if (sigsetjmp(exit, 1)) {
        fault_exit = nullptr;
        return false;
    }
    fault_exit = &exit;
    hand_out(consumers, data, n, at);
    fault_exit = nullptr;
    return true;
}

int say_fault(int fd, uint64_t at, size_t want)
{
    heap_buffer buf(want);
    errno = EIO; // unless reading the piece finds the reason again
    ssize_t n = buf && lseek(fd, off_t(at), SEEK_SET) >= 0 ? read_full(fd, buf.data, want) : -1;
    if (n >= 0 && size_t(n) < want) {
        errno = ENODATA;
        at += uint64_t(n);
    }
    return say_read_failed(at);
}

// The consumers read the file's own pages, a piece mapped at a time, with
// no copy into a buffer: on a slow core the copy costs as much as a
// checksum. Where a piece cannot be mapped, reads take over from there.
int pass_by_mapping(int fd, uint64_t end, const consumer_list &consumers)
{
    fault_catch guard;
    for (uint64_t at = 0; at < end;) {
        if (interrupt_caught())
            return -EINTR;
        size_t want = piece_at(at, end);
        void *piece = mmap(nullptr, want, PROT_READ, MAP_PRIVATE, fd, off_t(at));
        if (piece == MAP_FAILED)
            return pass_by_reads(fd, at, end, consumers);
        unique_map mapped(piece, want);
        if (!hand_out_caught(consumers, static_cast<const uint8_t *>(piece), want, at))
            return say_fault(fd, at, want);
        at += want;
    }
    return 0;
}

} // namespace

int read_image_once(int fd, uint64_t end, const std::vector<pass_consumer> &consumers)
{
    posix_fadvise(fd, 0, off_t(end), POSIX_FADV_SEQUENTIAL);
    struct stat st;
    // Only a regular file as long as the walk can be mapped whole: for a
    // shorter one the reads say where it ends.
    bool mappable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) >= end;
    return mappable ? pass_by_mapping(fd, end, consumers) : pass_by_reads(fd, 0, end, consumers);
}
