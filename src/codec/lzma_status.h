#pragma once
// The status numbers of the LZMA loops, as the messages print them.
#include <lzma.h>

enum {
    LZMA_ST_OK = 0,
    LZMA_ST_DATA = 1,     // corrupt data, or a stream cut short
    LZMA_ST_MEMORY = 2,
    LZMA_ST_PROPS = 4,    // unsupported properties
    LZMA_ST_READ = 8,
    LZMA_ST_WRITE = 9,    // the sink took less than it was given
};

int lzma_status(lzma_ret ret);
