#pragma once
// The checks of one block before it is installed: its header CRC, its
// payload check when one is asked for, and whether it may be installed.
#include <cstdint>

#include "install/block_walk.h"
#include "walk/listing.h"

struct block_checks {
    bool hcrc_good;
    payload_verdict payload;
    const char *damage; // why the block must not be installed, or nullptr
};

// flags: the command line's; bits 15..8 ask for payload checks (read from
// fd at offset + hsize), bit 0 forces a damaged block through.
block_checks check_block(const block_buffer *b, int fd, uint64_t offset, uint32_t flags);
