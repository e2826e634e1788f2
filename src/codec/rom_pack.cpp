// Scrambling a plain image in place for delivery: the exact inverse of
// rom_unpack, checked in full before a byte changes.
#include <cstring>
#include <sys/mman.h>

#include "base/say.h"
#include "codec/cypher.h"
#include "codec/scrambled_image.h"
#include "codec/scrambler.h"
#include "codec/unpacker.h"

namespace {

// Versions 2 and below read as plain, so they could never be unpacked; and
// pieces off the 64-byte key period would unscramble to other bytes.
int check_pack_request(const mapped_image &img, uint32_t type, uint32_t version, uint32_t chunk)
{
    if (version < 3 || version > 0xffff) {
        say("invalid scrambled format version,%u\n", version);
        return -14;
    }
    if (chunk == 0 || chunk % 64) {
        say("invalid scramble chunk,%u, must be a multiple of 64\n", chunk);
        return -14;
    }
    uint8_t probe = 0;
    if (cypher_encrypt(type, &probe, 0) < 0)  // a type the dispatcher knows
        return -14;
    uint32_t format = img.rom()->format.get();
    if (format_version(format) > 2) {
        say("rom already scrambled,format=0x%08x\n", format);
        return -14;
    }
    return check_rom_hsize(img);
}

int check_block_head(uint32_t type, const blk_header &head)
{
    if (head.magic.get() != BLK_MAGIC) {
        say("invalid block magic found:0x%08x\n", head.magic.get());
        return -14;
    }
    blk_header probe = head;
    if (cypher_encrypt(type, reinterpret_cast<uint8_t *>(&probe), HEADER_SIZE) != int(HEADER_SIZE)) {
        say("encrypt blk head failed(type=%d,len=%d)\n", int(type), int(HEADER_SIZE));
        return -14;
    }
    return 0;
}

// Walks the blocks; with apply, scrambles each payload and then its header,
// in the reverse order of rom_unpack, which decrypts the header first.
int scramble_blocks(const mapped_image &img, uint32_t type, uint32_t chunk, bool apply)
{
    for (uint64_t off = img.rom()->hsize.get(); off + HEADER_SIZE <= img.size;) {
        uint8_t *blk = img.addr + off;
        blk_header head;
        memcpy(&head, blk, HEADER_SIZE);
        if (check_block_head(type, head) < 0 || check_block_extent(head, off, img) < 0)
            return -14;
        uint32_t hsize = head.hsize.get(), total = head.total.get();
        if (apply) {
            if (hsize < total && scramble_range(true, type, blk + hsize, total - hsize, chunk) < 0)
                return -14;
            cypher_encrypt(type, blk, HEADER_SIZE);
        }
        off += total;
    }
    return 0;
}

int scramble_header_tail(const mapped_image &img)
{
    int tail = int(img.rom()->hsize.get() - ROM_PLAIN_BYTES);
    if (cypher3_encode(img.addr + ROM_PLAIN_BYTES, tail) != tail) {
        say("encrypt V4 hdr failed\n");
        return -14;
    }
    return 0;
}

} // namespace

int rom_pack(const char *path, uint32_t type, uint32_t version, uint32_t chunk)
{
    unique_map map;
    mapped_image img;
    if (map_rom_image(path, PROT_READ | PROT_WRITE, &map, &img) != 0)
        return -14;
    if (check_pack_request(img, type, version, chunk) < 0 || scramble_blocks(img, type, chunk, false) < 0)
        return -14;
    if (scramble_blocks(img, type, chunk, true) < 0)
        return -14;
    img.rom()->format.set(type << 24 | version);
    if (version >= 4 && scramble_header_tail(img) < 0)
        return -14;
    // rom_unpack checks hcrc against the header as stored, tail scrambled.
    seal_rom_header(img);
    return 0;
}
