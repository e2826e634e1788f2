#pragma once
// The verbose header lines of an install. They differ from the listing's in
// the forms of "blk hsize" (hexadecimal) and "blk flags" (decimal).
#include "image/rom_image.h"
#include "walk/listing.h"

void show_rom(const rom_header *rom);
void show_block(const blk_header *h, bool hcrc_good, payload_verdict verdict);
