#pragma once
// The digest of a file as another reader takes its bytes: the ranges it
// takes come in file order and are added as they come; what it passes over
// (a block it skips, fill after a payload, the rest of a payload after a
// failed write, the end of the file) is read here, so that every byte of
// the file counts once. A range that reaches back over bytes already added
// (a block header read beyond its payload's start) must hold the same bytes
// as before.
#include <cstddef>
#include <cstdint>

#include "base/holders.h"
#include "trust/image_digest.h"

constexpr size_t FOLLOW_TAIL = 256;

struct read_follower {
    int fd;
    uint64_t size;               // of the file
    uint64_t upto;               // bytes [0, upto) are in the digest
    image_digest digest;
    uint8_t tail[FOLLOW_TAIL];   // the last bytes added, ending at upto
    size_t tail_len;
    bool broken;                 // a gap unreadable, or bytes taken again that differ
    heap_buffer gap;             // for reading what the reader passes over
    read_follower(int fd, uint64_t size);
};

// The range [offset, offset + n) was taken, with these bytes.
void follow_take(read_follower *f, const uint8_t *data, size_t n, uint64_t offset);

// The digest of the whole file as followed: 0, or -1 when a gap could not
// be read or bytes taken twice differed.
int follow_end(read_follower *f, uint8_t out[DIGEST_BYTES]);
