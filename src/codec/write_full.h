#pragma once
// Whole reads and writes on ordinary files: a short count means the end of
// the file (read_full) or a failed write (errno set), never a pause of the
// kernel.
#include <cstddef>

#include "image/read_full.h"

// Writes all len bytes, resuming after a partial write; the count written.
size_t write_full(int fd, const void *buf, size_t len);
