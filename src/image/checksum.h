#pragma once
#include <cstdint>

// Standard reflected CRC-32 (zlib's), chainable: crc32(crc32(0, a), b) = crc32(0, ab).
// Refuses a buffer whose address is not a multiple of 4 (returns 0xffffffff).
uint32_t crc32(uint32_t crc, const void *buf, uint32_t len);

// Byte sum modulo 2^32, chainable; same alignment rule.
uint32_t sum32(uint32_t sum, const void *buf, uint32_t len);

// crc32 of the first hsize bytes of a header with its hcrc word taken as zero.
// The header buffer must hold hsize bytes and be 4-byte aligned.
uint32_t header_crc(const void *header, uint32_t hsize);
