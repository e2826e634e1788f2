#include <sys/mman.h>

#include "base/holders.h"
#include "base/say.h"
#include "image/checksum.h"
#include "image/image_file.h"
#include "image/rom_image.h"
#include "pack/pack.h"

namespace {

struct block_walk {
    uint64_t end;    // offset after the last block counted
    uint32_t blocks;
};

// Counts the blocks from the end of the ROM header on. -14 for a block list
// that cannot be right: a wrong magic, or a total that would not move the
// walk forward to a place inside 32 bits.
int walk_blocks(const uint8_t *image, size_t size, uint32_t hsize, block_walk *walk)
{
    uint64_t at = hsize;
    uint32_t count = 0;
    while (at + HEADER_SIZE <= size) {
        const blk_header *b = reinterpret_cast<const blk_header *>(image + at);
        if (b->magic.get() != BLK_MAGIC) {
            say("invalid block magic found:0x%08x\n", b->magic.get());
            return -14;
        }
        if (b->hsize.get() > size) {
            say("suck ,invalid blk header size,%d\n", int(b->hsize.get()));
            break;
        }
        uint32_t total = b->total.get();
        if (total < HEADER_SIZE || at + total > UINT32_MAX) {
            say("invalid block total,%u,at %llu\n", total, (unsigned long long)at);
            return -14;
        }
        at += total;
        count++;
    }
    *walk = {at, count};
    return 0;
}

} // namespace

int update_rom_header(const char *rom_path)
{
    uint8_t *image;
    size_t size;
    int code = map_image(rom_path, &image, &size, PROT_READ | PROT_WRITE);
    if (code == -1)
        return -14;
    unique_map mapping(image, size);
    if (code != HDR_ROM) {
        say("failed to update rom header,not a rom image,%s\n", rom_path);
        return -14;
    }
    rom_header *h = reinterpret_cast<rom_header *>(image);
    uint32_t hsize = h->hsize.get();
    block_walk walk;
    if (walk_blocks(image, size, hsize, &walk) != 0)
        return -14;
    h->length.set(uint32_t(walk.end - hsize));
    h->blocks.set(walk.blocks);
    h->hcrc.set(header_crc(h, hsize));
    return 0;
}
