#pragma once
// The two ways checksum.cpp runs crc32 and sum32, both built on every target
// so that each can be tested anywhere; crc32 and sum32 pick one by target.
// All of them take 4-byte aligned buffers only (the callers' check).
#include <cstdint>

// Eight table lookups per eight bytes in four interleaved lanes: for cores
// that overlap independent loads (64-bit targets).
uint32_t crc32_four_lanes(uint32_t crc, const uint8_t *p, uint32_t len);
// The same lookups in one lane, which keeps the eight table addresses and
// the state in registers on a 32-bit core with few of them.
uint32_t crc32_one_lane(uint32_t crc, const uint8_t *p, uint32_t len);

// The byte sum eight bytes a step in 64-bit words, or four in 32-bit words.
uint32_t sum32_wide(uint32_t sum, const uint8_t *p, uint32_t len);
uint32_t sum32_narrow(uint32_t sum, const uint8_t *p, uint32_t len);
