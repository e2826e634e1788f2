#pragma once
#include <cstdint>

// Unscrambles a ROM image file in place; 0 when it is plain afterwards, -14.
int rom_unpack(const char *path);

// Scrambles a plain ROM image in place (packing side); 0 or -14.
int rom_pack(const char *path, uint32_t type, uint32_t version, uint32_t chunk);
