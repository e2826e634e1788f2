#pragma once
// The packing side of the image library: block files and ROM images are
// built here, with every cypher, and their headers kept up to date.
#include <cstdint>

#include "base/holders.h"

// The caller's description of a block: laid out like blk_header, but every
// integer in host order. build_block reads flags, type, id, name, version,
// cypher and data, and resets a cypher of 128 or 129 to 0.
struct block_desc {
    uint32_t magic;
    uint32_t hsize;
    uint32_t hcrc;
    uint32_t format;
    uint32_t flags;   // bit 0 force, bit 1 tool, bits 15..8 payload check kind
    uint32_t length;
    uint32_t total;
    uint32_t verify;
    uint32_t type;
    uint32_t id;
    char name[16];
    char version[24];
    uint32_t cypher;
    uint32_t data;
    uint8_t reserved[40];
};

// Builds a block from the source bytes from offset to the end of the file.
// The block (header, payload, zero fill: *total bytes) is handed out only
// when both block and total are given; release it with free_block.
// 0, -14 on failure, -12 when the buffer cannot be allocated.
int build_block(const char *src_path, uint32_t offset, block_desc *desc, uint8_t **block,
                uint32_t *total);
int free_block(uint8_t *block);

constexpr int ROM_CID_COUNT = 16;

// Writes a ROM image that holds only its header. 0 or -14.
int create_rom(const char *path, uint32_t dev_id, const char *dev_name, const char *oem_name,
               const char *version, uint32_t hw_id, uint32_t sw_id, const uint8_t *cid,
               int cid_count, uint32_t flags);

// Builds a block and appends it to the ROM image at rom_path, then brings the
// ROM header up to date. 0 or -14; on failure the image is left as it was.
int append_block(const char *rom_path, const char *src_path, uint32_t offset, block_desc *desc);

// Opens the ROM image at path with flags when it is one the packing side can
// change: a valid ROM image, not scrambled (its blocks would not be found).
// 0 with the descriptor and file size; -14 after a line saying why.
int open_plain_rom(const char *path, int flags, unique_fd *fd, int64_t *size);

// Recomputes length, blocks and hcrc of the ROM header from the blocks in
// the file. 0 or -14; a malformed block list leaves the header unchanged.
int update_rom_header(const char *rom_path);

// The memory sink through which the LZMA encoder delivers a stream into
// the payload area of a block being built.
struct cypher1_encode_ctx {
    int32_t in_fd;     // the source, recorded for the trace
    uint32_t size;     // source size
    uint8_t *out;      // payload area
    uint32_t capacity; // its room
    uint32_t used;     // bytes kept so far
    int32_t trace;     // print a line per delivery
};

// An lzma_sink over a cypher1_encode_ctx: the count kept, cut to the room.
int cypher1_encode(void *ctx, const uint8_t *data, int len);

// The library's identification texts.
const char *pack_library_version();
const char *pack_library_date();
