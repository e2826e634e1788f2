#pragma once
// The line-per-field header listings, for the information listing and the
// install's verbose lines alike.
#include "image/rom_image.h"

void print_hex(const char *label, uint32_t value);
void print_dec(const char *label, uint32_t value);
// Offsets and byte counts: unsigned, so that 2 GiB and more read right.
void print_size(const char *label, uint64_t value);

// The ROM header's fields from "rom magic" to "rom version": all the
// install shows of it.
void print_rom_fields(const rom_header *rom);
// The listing's ROM header: a title line, the fields, then the ids and cid.
void print_rom_header(const char *path, const rom_header *rom);

// hcrc_good: the walk's header CRC verdict; verdict: one of the below.
enum payload_verdict { VERIFY_NONE, VERIFY_GOOD, VERIFY_BAD };

// The two fields whose forms differ between the listing and the install.
struct blk_header_forms {
    void (*hsize)(const char *label, uint32_t value);
    void (*flags)(const char *label, uint32_t value);
};
extern const blk_header_forms LISTING_FORMS; // hsize decimal, flags hexadecimal
extern const blk_header_forms INSTALL_FORMS; // hsize hexadecimal, flags decimal

void print_blk_header(const blk_header *blk, bool hcrc_good, payload_verdict verdict,
                      const blk_header_forms *forms = &LISTING_FORMS);
