#pragma once
// The walk over an image's blocks, without installing anything: the image
// opened for reading, the header at offset B read and checked for its size,
// and the step to the next block. Installation and any check before it use
// the same walk.
#include <cstdint>

#include "base/holders.h"
#include "image/rom_image.h"

// A block header with room for the largest hsize the walk accepts, so that
// the header CRC covers every byte the header claims.
struct alignas(4) block_buffer {
    blk_header head;
    uint8_t extra[MAX_BLK_HSIZE - HEADER_SIZE];
    uint32_t got; // bytes read at the header's offset, up to MAX_BLK_HSIZE
};

// An image opened for the walk.
struct walk_image {
    const char *path;
    unique_fd fd;
    int64_t size;     // of the file
    bool is_rom;      // a ROM image, not a stand-alone block file
    rom_header rom;   // read when is_rom
    uint64_t start;   // offset of the first block
};

// Opens and validates the image and reads its ROM header: 0, or -14 with
// the reason printed.
int open_walk(const char *path, walk_image *w);

// False, with a line, when the file is shorter than the ROM header says
// the image is (hsize + length, which the header CRC protects): a cut
// download must not be installed in part.
bool rom_complete(const walk_image *w);

// True while a block header fits between offset and the end of the file.
inline bool walk_has_block(const walk_image *w, uint64_t offset)
{
    return offset + HEADER_SIZE <= uint64_t(w->size);
}

// Seeks to offset and reads the header: 0, or -14 with the line printed.
int read_block_header(int fd, uint64_t offset, block_buffer *b);

// The header CRC verdict; false also when hsize claims more than was read.
bool block_hcrc_good(const block_buffer *b);

// The next block must lie beyond this one and within the 32-bit offsets of
// the payload readers; anything else would walk in place or backwards for
// ever.
inline bool block_total_in_range(uint64_t offset, uint32_t total)
{
    return total >= HEADER_SIZE && offset + total <= UINT32_MAX;
}
// As block_total_in_range; false with a line naming block n.
bool block_total_usable(uint64_t offset, uint32_t total, int n);
