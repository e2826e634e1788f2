/*
 * Opens an image and classifies it by the first 128 bytes. open_image filters out unsuitable kinds
 * of file, opens and sizes the rest, and passes the header it read to check_header, whose code
 * decides whether the caller gets the descriptor. That descriptor is left positioned after the
 * header, so a caller must seek before reading.
 */
#include "image/image_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/holders.h"
#include "base/say.h"
#include "image/checksum.h"
#include "image/read_full.h"

namespace {

// Both headers begin with magic, hsize and hcrc at the same offsets.
struct header_start {
    be32 magic;
    be32 hsize;
    be32 hcrc;
};

// The stored and the computed header CRC.
struct crc_pair {
    uint32_t stored, computed;
    bool good() const { return stored == computed; }
};

crc_pair header_crcs(const void *buf, uint32_t hsize)
{
    // The stored CRC cannot cover itself, so header_crc takes that word as zero. It reads hsize
    // bytes, which check_header has compared with avail beforehand.
    return {static_cast<const header_start *>(buf)->hcrc.get(), header_crc(buf, hsize)};
}

// A FIFO would hold the first read for ever, and a device node is not an
// image to open at all; a directory fails on its own when it is read.
bool openable_kind(const char *path)
{
    struct stat st;
    // A path that stat() cannot examine passes, which leaves the failure to open() and its errno
    // to the line printed there.
    return stat(path, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

} // namespace

int check_header(const void *buf, uint32_t avail)
{
    if (avail < sizeof(header_start)) {
        say("rom or block file too small,%d<%d\n", int(avail), int(HEADER_SIZE));
        return HDR_TOO_SMALL;
    }
    const header_start *h = static_cast<const header_start *>(buf);
    uint32_t hsize = h->hsize.get();
    // This comes before the magic test, so a file of neither kind can also end here: with avail
    // 128, an hsize word of 4096 gives HDR_TOO_SMALL whatever the magic is.
    if (avail < hsize) {
        say("rom or block file too small,%d<%d\n", int(avail), int(hsize));
        return HDR_TOO_SMALL;
    }
    uint32_t magic = h->magic.get();
    if (magic == ROM_MAGIC) {
        crc_pair crc = header_crcs(buf, hsize);
        if (crc.good())
            return HDR_ROM;
        say("invalid rom hdr crc,0x%08x!=0x%08x\n", crc.stored, crc.computed);
        return HDR_BAD;
    }
    if (magic == BLK_MAGIC) {
        crc_pair crc = header_crcs(buf, hsize);
        if (crc.good())
            return HDR_BLOCK;
        say("invalid blk hdr crc,0x%08x!=0x%08x\n", crc.stored, crc.computed);
        return HDR_BAD;
    }
    say("invalid magic=0x%08x\n", magic);
    return HDR_UNKNOWN;
}

int open_image(const char *path, int *fd, int64_t *size, int flags)
{
    if (!openable_kind(path)) {
        say("failed to open rom or block,not a regular file,%s\n", path);
        return HDR_NO_FILE;
    }
    unique_fd file(open(path, flags));
    if (file.get() < 0) {
        say("failed to open rom or block,%m,%s\n", path);
        return HDR_NO_FILE;
    }
    struct stat st;
    if (fstat(file.get(), &st) != 0) {
        say("failed to fstat rom or block,%m,%s\n", path);
        return HDR_BAD;
    }
    if (lseek(file.get(), 0, SEEK_SET) < 0) {
        say("failed to seek file,%m,%s\n", path);
        return HDR_BAD;
    }
    // crc32 refuses a buffer that is not 4-byte aligned, and a plain byte array promises no such
    // alignment.
    alignas(4) uint8_t head[HEADER_SIZE];
    ssize_t got = read_full(file.get(), head, sizeof head);
    if (got != ssize_t(sizeof head)) {
        if (got >= 0)
            errno = EINVAL; // the file ends before its header does
        say("failed to read rom or block,size=%d,%m,%s\n", int(sizeof head), path);
        return HDR_BAD;
    }
    int code = check_header(head, sizeof head);
    if (code == HDR_BAD) {
        errno = EINVAL;
        say("failed to check file,%s\n", path);
        return HDR_BAD;
    }
    // Unless both pointers are given, file keeps the descriptor and closes it on return.
    if (fd && size) {
        *fd = file.release();
        *size = st.st_size;
    }
    return code;
}

int close_image_fd(int fd)
{
    if (fd > 0)
        close(fd);
    return 0;
}
