#include "walk/list_image.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/holders.h"
#include "base/say.h"
#include "image/checksum.h"
#include "image/image_file.h"
#include "image/read_full.h"
#include "walk/extract_block.h"
#include "walk/listing.h"

namespace {

struct walk_state {
    const char *path;
    int fd;
    int64_t size;
    const char *outdir;   // extraction target, or null for a listing
    uint32_t flags;       // command-line flags: bits 15..8 ask for payload checks
    int header;           // extract whole blocks
    int *failed_checks;   // counts blocks whose checks did not hold, or nullptr
};

// A block header with room for the largest hsize the walk accepts, so that
// the header CRC covers every byte the header claims.
struct block_read {
    blk_header head;
    uint8_t extra[MAX_BLK_HSIZE - HEADER_SIZE];
};

enum { BLOCK_NEXT = 0, BLOCK_LAST = 1, BLOCK_FAILED = -14 };

// Reads the header at offset and prints its size: BLOCK_NEXT with the
// header CRC verdict, BLOCK_LAST for a header too large to check.
int read_block(const walk_state *w, uint64_t offset, block_read *blk, bool *hcrc_good)
{
    if (lseek(w->fd, off_t(offset), SEEK_SET) < 0) {
        say("failed to seek block,%m,%s\n", w->path);
        return BLOCK_FAILED;
    }
    ssize_t n = read_full(w->fd, blk, sizeof *blk);
    if (n < ssize_t(HEADER_SIZE)) {
        if (n >= 0)
            errno = EINVAL; // the file ends inside the header
        say("failed to read block,%m,%s\n", w->path);
        return BLOCK_FAILED;
    }
    uint32_t hsize = blk->head.hsize.get();
    print_dec("blk header", hsize);
    if (hsize > MAX_BLK_HSIZE) {
        say("suck ,invalid blk header size,%d\n", int32_t(hsize));
        return BLOCK_LAST;
    }
    *hcrc_good = hsize <= uint32_t(n) && header_crc(blk, hsize) == blk->head.hcrc.get();
    return BLOCK_NEXT;
}

// The payload check reads from a 32-bit offset; a block past that is
// refused by extent_of anyway.
payload_verdict check_payload(const walk_state *w, uint64_t offset, const blk_header *blk)
{
    if (!check_kind(w->flags) || !check_kind(blk->flags.get()))
        return VERIFY_NONE;
    uint64_t payload = offset + blk->hsize.get();
    if (payload > UINT32_MAX)
        return VERIFY_NONE;
    return verify_payload(blk, w->fd, uint32_t(payload), blk->length.get()) == 0 ? VERIFY_GOOD
                                                                               : VERIFY_BAD;
}

enum block_extent { EXTENT_OK, EXTENT_BAD_TOTAL, EXTENT_BEYOND };

// Whether the walk can take this block and move on: the next block must lie
// beyond it (a smaller total would walk in place or backwards for ever) and
// start at a 32-bit offset, as the ROM header's length and the copies have
// them. A block that reaches that far is beyond what the format addresses
// when the file holds it; when the file ends first, its total is wrong.
block_extent extent_of(const walk_state *w, uint64_t offset, const blk_header *blk)
{
    uint64_t total = blk->total.get();
    if (total < HEADER_SIZE)
        return EXTENT_BAD_TOTAL;
    if (offset + total <= UINT32_MAX && offset + blk->hsize.get() <= UINT32_MAX)
        return EXTENT_OK;
    return offset + total <= uint64_t(w->size) ? EXTENT_BEYOND : EXTENT_BAD_TOTAL;
}

void refuse_block(block_extent extent, int n, uint64_t offset, uint32_t total)
{
    if (extent == EXTENT_BAD_TOTAL)
        say("invalid blk total,block %d,total=%u\n", n, total);
    else
        say("block %d reaches beyond the 4 GiB a rom image can address,offset=%llu,total=%u\n", n,
            (unsigned long long)offset, total);
}

// Lists the block at offset and, with an output directory, writes its file;
// only a block the walk can take is announced and written.
int handle_block(const walk_state *w, int n, uint64_t offset, uint64_t *next)
{
    say("============block %d================\n", n);
    print_size("blk offset", offset);
    block_read blk;
    bool hcrc_good = false;
    int rc = read_block(w, offset, &blk, &hcrc_good);
    if (rc == BLOCK_LAST && w->failed_checks)
        ++*w->failed_checks; // a header too large to check
    if (rc != BLOCK_NEXT)
        return rc;
    payload_verdict verdict = check_payload(w, offset, &blk.head);
    if (w->failed_checks && (!hcrc_good || verdict == VERIFY_BAD))
        ++*w->failed_checks;
    block_extent extent = extent_of(w, offset, &blk.head);
    extract_target target;
    if (w->outdir && extent == EXTENT_OK) {
        name_block_file(&target, w->outdir, n, &blk.head, hcrc_good);
        say("extract to %s ,%s\n", target.name, w->header ? "with header" : "no header");
    }
    print_blk_header(&blk.head, hcrc_good, verdict);
    if (extent != EXTENT_OK) {
        refuse_block(extent, n, offset, blk.head.total.get());
        return BLOCK_FAILED;
    }
    if (w->outdir && write_block_file(&target, w->fd, uint32_t(offset), &blk.head, w->header) < 0)
        return BLOCK_FAILED;
    *next = offset + blk.head.total.get();
    return BLOCK_NEXT;
}

int walk_blocks(const walk_state *w, uint64_t start)
{
    uint64_t offset = start;
    for (int n = 0; offset + HEADER_SIZE <= uint64_t(w->size); n++) {
        int rc = handle_block(w, n, offset, &offset);
        if (rc != BLOCK_NEXT)
            return rc == BLOCK_LAST ? 0 : -14;
    }
    return 0;
}

// Prints the ROM header; the blocks start after it.
int list_rom_header(const walk_state *w, uint64_t *start)
{
    rom_header rom;
    ssize_t n = read_full(w->fd, &rom, sizeof rom);
    if (n != ssize_t(sizeof rom)) {
        if (n >= 0)
            errno = EINVAL; // the file ends inside the header
        say("failed to read rom or block file,%m,%s\n", w->path);
        return -14;
    }
    print_rom_header(w->path, &rom);
    *start = rom.hsize.get();
    return 0;
}

} // namespace

int list_image(const char *path, const char *outdir, uint32_t flags, int header, int walk,
               int *failed_checks)
{
    int fd = -1;
    int64_t size = 0;
    int code = open_image(path, &fd, &size, O_RDONLY);
    unique_fd image(fd);
    if (code != HDR_ROM && code != HDR_BLOCK)
        return -14;
    if (lseek(image.get(), 0, SEEK_SET) < 0) {
        say("failed to seek file,%m,%s\n", path);
        return -14;
    }
    walk_state w = {path, image.get(), size, outdir, flags, header, failed_checks};
    uint64_t start = 0;
    if (code == HDR_ROM && list_rom_header(&w, &start) < 0)
        return -14;
    if (!outdir && !walk)
        return 0;
    return walk_blocks(&w, start);
}
