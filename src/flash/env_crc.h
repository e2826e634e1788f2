#pragma once
// The CRC word of the environment image: crc32 (seed 0) of bytes 4..4095,
// stored little-endian in bytes 0..3.
#include <cstdint>

uint32_t env_crc_computed(const uint8_t *image);
uint32_t env_crc_stored(const uint8_t *image);
void env_crc_stamp(uint8_t *image);
