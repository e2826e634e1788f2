#pragma once
// What the LZMA decoder and encoder share: the status numbers as the
// messages print them, the start of a region.
#include <cstdint>

// The LZMA SDK's numbers, which the decoder returns as they are.
enum {
    LZMA_ST_OK = 0,
    LZMA_ST_DATA = 1,     // corrupt data, or a stream cut short
    LZMA_ST_MEMORY = 2,
    LZMA_ST_PROPS = 4,    // unsupported properties
    LZMA_ST_READ = 8,
    LZMA_ST_WRITE = 9,    // the sink took less than it was given
    LZMA_ST_STOPPED = 64, // the sink asked to stop (not the SDK's)
};

// The messages show the descriptor as %p.
inline void *fd_ptr(int fd) { return reinterpret_cast<void *>(intptr_t(fd)); }

// Positions in_fd at the start of a stream's region; -14 with its line for
// descriptor 0 or a failed seek.
int lzma_region_start(int in_fd, uint32_t offset);
