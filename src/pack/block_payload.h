#pragma once
// Producing the stored payload of a block being built, by its cypher type.
#include <cstdint>

// The source region: the bytes from offset to the end of the source file.
struct block_source {
    int fd;
    uint32_t offset;
    uint32_t size;         // the whole source file
    const uint8_t *region; // mapped source bytes at offset
    uint32_t length;       // bytes from offset to the end
};

// The payload area of the block buffer.
struct block_payload {
    uint8_t *data;
    uint32_t room;
    uint32_t length; // bytes stored
};

// Room the payload of a region of length bytes takes at most when stored
// with cypher, so that any source fits.
uint64_t payload_room(uint32_t cypher, uint64_t length);

// Stores the region in the payload area by cypher; *cypher is reset to 0
// for the types that are stored plain under another name. 0 or -14.
int encode_payload(const block_source *src, uint32_t *cypher, block_payload *out);
