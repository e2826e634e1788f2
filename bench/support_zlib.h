#pragma once
// zlib's crc32 under another name: our crc32 and zlib's cannot share a
// translation unit.
#include <cstddef>
#include <cstdint>

uint32_t zlib_crc32(uint32_t crc, const void *buf, size_t len);
