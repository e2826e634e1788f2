// The positioned, chunked copy that every payload decoder of a file runs on.
#include <cerrno>
#include <unistd.h>

#include "base/holders.h"
#include "base/say.h"
#include "codec/cypher.h"
#include "codec/write_full.h"

int64_t copy_transform(int in_fd, uint32_t in_offset, uint32_t length, int out_fd, uint32_t chunk,
                   cypher_transform transform)
{
    if (::lseek(in_fd, off_t(in_offset), SEEK_SET) < 0) {
        say("failed to seek copy file,%m\n");
        return -14;
    }
    heap_buffer buf(chunk);
    if (!buf) {
        say("failed to malloc,%d\n", int(chunk));
        return -14;
    }
    uint64_t done = 0;
    while (done < length) {
        uint32_t want = length - done < chunk ? uint32_t(length - done) : chunk;
        // Whole chunks keep a transform's key positions in step with the region.
        ssize_t n = read_full(in_fd, buf.data, want);
        if (n < 0) {
            say("failed to read copy file,%m\n");
            return -14;
        }
        if (n == 0)
            break;
        int keep = transform ? transform(buf.data, int(n)) : int(n);
        if (keep < 0 || keep > n || write_full(out_fd, buf.data, size_t(keep)) != size_t(keep)) {
            say("failed to write copy file,%m\n");
            return -14;
        }
        done += uint32_t(keep);
    }
    return int64_t(done);
}

namespace {

// Lets the kernel move bytes from the current position of in_fd to that of
// out_fd, without a trip through user space; both positions advance. Stops
// at the end of the input, or where the kernel refuses (not two regular
// files, another file system, an old kernel) or fails: the chunked copy then
// carries on from there and reports any real failure itself.
uint32_t kernel_copy(int in_fd, int out_fd, uint32_t length)
{
    uint32_t done = 0;
    while (done < length) {
        ssize_t n = ::copy_file_range(in_fd, nullptr, out_fd, nullptr, length - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += uint32_t(n);
    }
    return done;
}

} // namespace

int64_t copy_region(int in_fd, uint32_t in_offset, uint32_t length, int out_fd, uint32_t out_offset)
{
    if (::lseek(out_fd, off_t(out_offset), SEEK_SET) < 0 || ::lseek(in_fd, off_t(in_offset), SEEK_SET) < 0) {
        say("failed to seek copy file,%m\n");
        return -14;
    }
    uint32_t done = kernel_copy(in_fd, out_fd, length);
    int64_t rest = copy_transform(in_fd, in_offset + done, length - done, out_fd, COPY_CHUNK, nullptr);
    return rest < 0 ? rest : int64_t(done) + rest;
}
