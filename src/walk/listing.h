#pragma once
// The line-per-field header listings.
#include "image/rom_image.h"

void print_rom_header(const char *path, const rom_header *rom);

// hcrc_good: the walk's header CRC verdict; verdict: one of the below.
enum payload_verdict { VERIFY_NONE, VERIFY_GOOD, VERIFY_BAD };
void print_blk_header(const blk_header *blk, bool hcrc_good, payload_verdict verdict);

void print_hex(const char *label, uint32_t value);
void print_dec(const char *label, uint32_t value);
// Offsets and byte counts: unsigned, so that 2 GiB and more read right.
void print_size(const char *label, uint64_t value);
