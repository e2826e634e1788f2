#pragma once
// The verbose header lines of an install. They differ from the listing's in
// the forms of "blk hsize" (hexadecimal) and "blk flags" (decimal).
#include "image/rom_image.h"
#include "walk/listing.h"

// Sizes and offsets up to 4 GiB, unsigned so that 2 GiB and more read right.
void print_count(const char *label, uint32_t value);

void show_rom(const rom_header *rom);
void show_block(const blk_header *h, bool hcrc_good, payload_verdict verdict);
