#pragma once
// The payload check of every block that carries one (bits 15..8 of its
// flags 1 crc32 or 2 sum32), as a consumer of the image's one read.
#include <cstdint>
#include <vector>

#include "image/rom_image.h"
#include "install/preflight/image_pass.h"

struct payload_check {
    uint64_t begin, end; // the payload's bytes in the file
    uint32_t kind;       // BLK_CHECK_CRC or BLK_CHECK_CHECKSUM
    uint32_t expected;   // the header's verify
    uint32_t value;      // computed so far
};

// The blocks to check, in file order; next is the first not yet complete.
struct payload_checks {
    std::vector<payload_check> blocks;
    size_t next = 0;
};

// Whether the header asks for a check the pass can make.
bool payload_has_check(const blk_header *h);

// Adds the block whose payload starts at payload_offset; blocks are added
// in file order and do not overlap. Returns its index in blocks.
size_t add_payload_check(payload_checks *checks, const blk_header *h, uint64_t payload_offset);

pass_consumer payload_consumer(payload_checks *checks);

inline bool payload_check_good(const payload_check &c) { return c.value == c.expected; }
