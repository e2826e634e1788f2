#pragma once
// Hand-built ROM images and block files for the tests: valid headers and
// checksums, as raw bytes, so that a test can break any field afterwards.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/rom_image.h"

struct block_fields {
    uint32_t type = ROM_BLK_T_NAND_RAW;
    uint32_t id = 7;
    std::string name = "kernel";
    std::string version = "1.0";
    uint32_t cypher = ROM_BLK_CT_NONE;
    uint32_t data = ROM_BLK_DT_RAW;
    uint32_t check = 0;      // payload check kind, bits 15..8 of flags: 1 crc32, 2 sum32
    uint32_t extra_flags = 0;// force, tool
    std::string payload;     // stored as it is (already encoded by its cypher)
};

struct rom_fields {
    uint32_t format = 2;
    uint32_t flags = 0;
    uint32_t dev_id = 3;
    std::string dev_name = "board";
    std::string oem_name = "oem";
    std::string version = "v1.2.3";
    uint32_t hw_id = 17;
    uint32_t sw_id = 42;
    uint8_t cid[16] = {};
};

// A block: header, payload, zero fill up to total.
std::string make_block(const block_fields &b);

// A ROM header followed by the blocks as given; length and blocks are
// computed from them.
std::string make_rom(const rom_fields &r, const std::vector<std::string> &blocks);

// Big-endian words inside an image, at a byte offset.
uint32_t get_be32(const std::string &bytes, size_t offset);
void put_be32(std::string &bytes, size_t offset, uint32_t value);

// Recomputes the hcrc of the header at offset after a field was changed.
void reseal_header(std::string &bytes, size_t offset);

// printf into a string, for expected output lines.
std::string strf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Offset of a field of either header, for put_be32 and friends.
#define ROM_FIELD(f) offsetof(rom_header, f)
#define BLK_FIELD(f) offsetof(blk_header, f)
