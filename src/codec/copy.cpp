// The positioned, chunked copy that every payload decoder of a file runs on.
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

int64_t copy_region(int in_fd, uint32_t in_offset, uint32_t length, int out_fd, uint32_t out_offset)
{
    if (::lseek(out_fd, off_t(out_offset), SEEK_SET) < 0) {
        say("failed to seek copy file,%m\n");
        return -14;
    }
    return copy_transform(in_fd, in_offset, length, out_fd, COPY_CHUNK, nullptr);
}
