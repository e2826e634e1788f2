#pragma once
#include <cstddef>
#include <sys/types.h>

// Reads until len bytes arrived, the file ended or a read failed: the count
// read, or -1 when a read failed before the file ended.
ssize_t read_full(int fd, void *buf, size_t len);
