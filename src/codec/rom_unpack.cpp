// Unscrambling a whole image in place.
//
// The block chain is checked on decrypted copies of the block headers before
// a byte changes, so a malformed image fails with the file as it was.
#include <cerrno>
#include <cstring>
#include <sys/mman.h>

#include "base/say.h"
#include "codec/cypher.h"
#include "codec/scrambled_image.h"
#include "codec/scrambler.h"
#include "codec/unpacker.h"

namespace {

// Walks the blocks; with apply, decrypts each header and payload in place.
int unscramble_blocks(const mapped_image &img, uint32_t type, bool apply)
{
    for (uint64_t off = img.rom()->hsize.get(); off + HEADER_SIZE <= img.size;) {
        uint8_t *blk = img.addr + off;
        blk_header head;
        if (decrypt_block_head(type, blk, &head) < 0 || check_block_extent(head, off, img) < 0)
            return -14;
        uint32_t total = head.total.get();
        if (apply && plain_block_bytes(type, head, blk, 0, total) < 0)
            return -14;
        off += total;
    }
    return 0;
}

} // namespace

int rom_unpack(const char *path)
{
    unique_map map;
    mapped_image img;
    // A plain image is only read, so it need not be writable.
    if (map_rom_image(path, PROT_READ, &map, &img) != 0)
        return -14;
    uint32_t format = img.rom()->format.get();
    if (format_version(format) <= 2)
        return 0;
    if (remap_writable(path, &map, &img) != 0)
        return -14;
    uint32_t type = format_scrambling(format);
    if (check_rom_hsize(img) < 0 || unscramble_blocks(img, type, false) < 0)
        return -14;
    if (unscramble_blocks(img, type, true) < 0)
        return -14;
    return plain_rom_header(img.addr, img.rom()->hsize.get());
}
