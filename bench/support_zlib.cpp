/*
 * Forwards to zlib's crc32_z, which takes a size_t length, and narrows the result to 32 bits.
 */
#include "support_zlib.h"

#include <zlib.h>

uint32_t zlib_crc32(uint32_t crc, const void *buf, size_t len)
{
    return uint32_t(crc32_z(crc, static_cast<const Bytef *>(buf), len));
}
