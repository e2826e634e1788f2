#include "install/block_walk.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/say.h"
#include "image/checksum.h"
#include "image/image_file.h"
#include "image/read_full.h"

namespace {

// After errno = 0 and read_full: a read that failed set errno, a file that
// ended early set none.
void short_read_reason()
{
    if (errno == 0)
        errno = ENODATA;
}

} // namespace

int open_walk(const char *path, walk_image *w)
{
    int fd = -1;
    w->path = path;
    int code = open_image(path, &fd, &w->size, O_RDONLY);
    w->fd.reset(fd);
    if (code != HDR_ROM && code != HDR_BLOCK)
        return -14;
    if (lseek(w->fd.get(), 0, SEEK_SET) < 0) {
        say("failed to seek file,%m,%s\n", path);
        return -14;
    }
    w->is_rom = code == HDR_ROM;
    w->start = 0;
    if (!w->is_rom)
        return 0;
    errno = 0;
    if (read_full(w->fd.get(), &w->rom, sizeof w->rom) != ssize_t(sizeof w->rom)) {
        short_read_reason();
        say("failed to read rom or block file,%m,%s\n", path);
        return -14;
    }
    w->start = w->rom.hsize.get();
    return 0;
}

bool rom_complete(const walk_image *w)
{
    // Added in 64 bits: an hsize of 128 and a length of 0xffffffff would wrap to 127 in 32 bits
    // and let a short file pass.
    uint64_t expected = uint64_t(w->rom.hsize.get()) + w->rom.length.get();
    if (uint64_t(w->size) >= expected)
        return true;
    say("failed to execute rom,image cut short,%lld<%llu bytes,%s\n", (long long)w->size,
        (unsigned long long)expected, w->path);
    return false;
}

int read_block_header(int fd, uint64_t offset, block_buffer *b)
{
    if (lseek(fd, off_t(offset), SEEK_SET) < 0) {
        say("failed to seek block,%m\n");
        return -14;
    }
    errno = 0;
    ssize_t n = read_full(fd, b, MAX_BLK_HSIZE);
    if (n < ssize_t(HEADER_SIZE)) {
        short_read_reason();
        say("failed to read block,%m\n");
        return -14;
    }
    b->got = uint32_t(n);
    return 0;
}

bool block_hcrc_good(const block_buffer *b)
{
    uint32_t hsize = b->head.hsize.get();
    // The size test must come first, as it keeps the CRC within the bytes read: an hsize of 144
    // with 130 read is false at once.
    return hsize <= b->got && header_crc(b, hsize) == b->head.hcrc.get();
}

bool block_total_usable(uint64_t offset, uint32_t total, int n)
{
    if (block_total_in_range(offset, total))
        return true;
    say("invalid blk total,block %d,total=%u\n", n, total);
    return false;
}
