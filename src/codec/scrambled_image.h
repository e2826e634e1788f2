#pragma once
// What unpacking and packing a whole image share: the limits every walk over
// a mapped image obeys, and scrambling a range in pieces.
#include <cstddef>
#include <cstdint>

#include "base/holders.h"
#include "image/rom_image.h"

// Where the header tail of format version 4 and above starts: the first
// 16 bytes (magic, hsize, hcrc, format) always stay plain.
constexpr uint32_t ROM_PLAIN_BYTES = 16;
constexpr uint32_t SCRAMBLE_PIECE = 128;

// A mapped image file, read-write and shared.
struct mapped_image {
    uint8_t *addr;
    uint64_t size;
    rom_header *rom() const { return reinterpret_cast<rom_header *>(addr); }
};

// Maps the image file at path shared with prot, into map and img. -14 when
// it cannot be mapped (the reason has been printed) or when its first word
// is not ROM_MAGIC.
int map_rom_image(const char *path, int prot, unique_map *map, mapped_image *img);

// Trades the read-only mapping of the image at path for a writable one of
// the same file, which must still have the size and ROM header it was read
// with. -14 with a line saying why, the read-only mapping kept.
int remap_writable(const char *path, unique_map *map, mapped_image *img);

// 0 when the ROM header's hsize leaves its fixed words, is no larger than
// the 128 bytes the header check covers, and fits the file.
int check_rom_hsize(const mapped_image &img);

// 0 when the block at off has a total of at least one header and ends
// within the file; a line naming the block otherwise.
int check_block_extent(const blk_header &head, uint64_t off, const mapped_image &img);

// Runs cypher_decrypt (or cypher_encrypt) of type over len bytes at data in
// pieces of at most piece bytes; -14 with its line when a piece fails.
int scramble_range(bool encrypt, uint32_t type, uint8_t *data, uint32_t len, uint32_t piece);

// The whole header, stored as it is now, under a fresh hcrc.
void seal_rom_header(const mapped_image &img);

// The plain form of a scrambled ROM header (of hsize bytes from rom on, the
// scrambling named by its format): its tail unscrambled where the format
// version scrambles it, format 2, a fresh hcrc. -14 with its line.
int plain_rom_header(uint8_t *rom, uint32_t hsize);

// The block's header, turned plain from the stored bytes at blk into head;
// -14 with its line when that fails or is no block header.
int decrypt_block_head(uint32_t type, const uint8_t *blk, blk_header *head);

// Turns bytes [from, to) of a scrambled block plain, in place at bytes:
// the plain header head over the first HEADER_SIZE bytes when from is 0
// (to then reaches at least HEADER_SIZE), the payload from head's hsize on
// in pieces counted from there. So that the pieces stay in step, from is 0,
// or at most hsize, or hsize plus a multiple of SCRAMBLE_PIECE.
int plain_block_bytes(uint32_t type, const blk_header &head, uint8_t *bytes, uint32_t from,
                      uint32_t to);
