/*
 * Computes, reads and writes the checksum word of an environment image; stamping has to follow the
 * last edit of the bytes it covers.
 */
#include "flash/env_crc.h"

#include "flash/flash.h"
#include "image/checksum.h"

uint32_t env_crc_computed(const uint8_t *image)
{
    return crc32(0, image + 4, BOOT_ENV_SIZE - 4);
}

uint32_t env_crc_stored(const uint8_t *image)
{
    return uint32_t(image[0]) | uint32_t(image[1]) << 8 | uint32_t(image[2]) << 16 |
           uint32_t(image[3]) << 24;
}

void env_crc_stamp(uint8_t *image)
{
    uint32_t crc = env_crc_computed(image);
    for (int i = 0; i < 4; i++)
        image[i] = uint8_t(crc >> (8 * i));
}
