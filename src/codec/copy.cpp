// The positioned, chunked copy that every payload decoder of a file runs on.
#include <cerrno>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/holders.h"
#include "base/say.h"
#include "codec/cypher.h"
#include "codec/write_full.h"
#include "image/output_file.h"

int64_t copy_transform(int in_fd, uint32_t in_offset, uint32_t length, int out_fd, uint32_t chunk,
                   cypher_transform transform)
{
    if (::lseek(in_fd, off_t(in_offset), SEEK_SET) < 0) {
        say("failed to seek copy file,%m\n");
        return -14;
    }
    heap_buffer buf(io_alloc(chunk));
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

constexpr uint32_t MAP_WINDOW = 1u << 20;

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

// What of the region a mapping can serve: the bytes the input file holds
// from in_offset, none when it is not a plain file of its own.
uint32_t mappable_bytes(int in_fd, uint32_t in_offset, int out_fd, uint32_t length)
{
    struct stat in;
    if (::fstat(in_fd, &in) < 0 || !S_ISREG(in.st_mode) || in.st_size <= off_t(in_offset))
        return 0;
    if (same_file(in_fd, out_fd))
        return 0; // a range moved within one file is left to the chunked copy
    uint64_t held = uint64_t(in.st_size) - in_offset;
    return held < length ? uint32_t(held) : length;
}

// Writes the region to out_fd's position straight from the input's pages,
// mapped a window at a time: one copy, where the chunked loop makes two,
// and quick also where the kernel's own copy is slow (a payload seldom
// starts where its output does within a page). Stops where a window cannot
// be mapped or written; the chunked copy carries on from there.
uint32_t mapped_copy(int in_fd, uint32_t in_offset, int out_fd, uint32_t length)
{
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    uint32_t done = 0, end = mappable_bytes(in_fd, in_offset, out_fd, length);
    while (done < end) {
        uint64_t at = uint64_t(in_offset) + done, start = at - at % page;
        uint32_t want = end - done < MAP_WINDOW ? end - done : MAP_WINDOW;
        size_t span = size_t(at - start) + want;
        void *map = ::mmap(nullptr, span, PROT_READ, MAP_SHARED | MAP_POPULATE, in_fd, off_t(start));
        if (map == MAP_FAILED)
            break;
        unique_map window(map, span);
        size_t n = write_full(out_fd, static_cast<uint8_t *>(map) + (at - start), want);
        done += uint32_t(n);
        if (n < want)
            break;
    }
    return done;
}

bool alike_in_a_page(uint32_t a, uint32_t b) { return (a - b) % uint32_t(sysconf(_SC_PAGESIZE)) == 0; }

} // namespace

int64_t copy_region(int in_fd, uint32_t in_offset, uint32_t length, int out_fd, uint32_t out_offset)
{
    if (::lseek(out_fd, off_t(out_offset), SEEK_SET) < 0 || ::lseek(in_fd, off_t(in_offset), SEEK_SET) < 0) {
        say("failed to seek copy file,%m\n");
        return -14;
    }
    uint32_t done = alike_in_a_page(in_offset, out_offset) ? kernel_copy(in_fd, out_fd, length)
                                                           : mapped_copy(in_fd, in_offset, out_fd, length);
    int64_t rest = copy_transform(in_fd, in_offset + done, length - done, out_fd, COPY_CHUNK, nullptr);
    return rest < 0 ? rest : int64_t(done) + rest;
}
