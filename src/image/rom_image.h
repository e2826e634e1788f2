#pragma once
// On-disk layout of ROM images and block files. Every integer field is a
// big-endian word, read and written through be32, never in host order.
#include <cstdint>
#include <cstring>

constexpr uint32_t ROM_MAGIC = 0xad24ec0b;
constexpr uint32_t BLK_MAGIC = 0xeb9f56c9;
constexpr uint32_t HEADER_SIZE = 128;    // both headers, as written
constexpr uint32_t MAX_BLK_HSIZE = 144;  // largest block header the readers accept

struct be32 {
    uint8_t b[4];
    uint32_t get() const
    {
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
    }
    void set(uint32_t v)
    {
        b[0] = uint8_t(v >> 24);
        b[1] = uint8_t(v >> 16);
        b[2] = uint8_t(v >> 8);
        b[3] = uint8_t(v);
    }
};

struct alignas(4) rom_header {
    be32 magic;
    be32 hsize;
    be32 hcrc;
    be32 format;   // bits 15..0 version, bits 31..24 scrambling type
    be32 flags;
    be32 length;   // sum of the block totals
    be32 verify;
    be32 blocks;
    be32 dev_id;
    char dev_name[16];
    char oem_name[16];
    char version[24];
    be32 hw_id;
    be32 sw_id;
    uint8_t cid[16];
    uint8_t reserved[12];
};
static_assert(sizeof(rom_header) == HEADER_SIZE);

struct alignas(4) blk_header {
    be32 magic;
    be32 hsize;
    be32 hcrc;
    be32 format;
    be32 flags;    // bit 0 force, bit 1 tool, bits 15..8 payload check kind
    be32 length;   // payload bytes as stored
    be32 total;    // hsize + length rounded up to 16: distance to the next block
    be32 verify;
    be32 type;
    be32 id;
    char name[16];
    char version[24];
    be32 cypher;
    be32 data;
    uint8_t reserved[40];
};
static_assert(sizeof(blk_header) == HEADER_SIZE);

// Offset of the hcrc word in both headers.
constexpr uint32_t HCRC_OFFSET = 8;

enum : uint32_t {
    ROM_BLK_T_NONE = 0,
    ROM_BLK_T_BIN = 1,
    ROM_BLK_T_TOOL = 2,
    ROM_BLK_T_FILE = 3,
    ROM_BLK_T_NAND_RAW = 4,
    ROM_BLK_T_NAND_OOB = 5,
    ROM_BLK_T_NOR_RAW = 6,
    ROM_BLK_T_SCRIPT = 7,
    ROM_BLK_T_EXECUTE = 8,
    ROM_BLK_T_EMMC_RAW = 9,
};

enum : uint32_t {
    ROM_BLK_CT_NONE = 0,
    ROM_BLK_CT_CYPHER1 = 1,
    ROM_BLK_CT_CYPHER2 = 2,
    ROM_BLK_CT_CYPHER3 = 3,
    ROM_BLK_CT_CYPHER4 = 4,
    ROM_BLK_CT_AES = 128,
    ROM_BLK_CT_DES = 129,
};

enum : uint32_t {
    ROM_BLK_DT_RAW = 0,
    ROM_BLK_DT_FILE = 2,
};

enum : uint32_t {
    BLK_FLAG_FORCE = 0x1,
    BLK_FLAG_TOOL = 0x2,
    BLK_CHECK_MASK = 0xff00,
    BLK_CHECK_CRC = 1,      // value of bits 15..8
    BLK_CHECK_CHECKSUM = 2,
};

inline uint32_t check_kind(uint32_t flags) { return (flags >> 8) & 0xff; }
inline uint32_t format_version(uint32_t format) { return format & 0xffff; }
inline uint32_t format_scrambling(uint32_t format) { return format >> 24; }

// Length of a text field: up to its first NUL, at most its width.
inline int field_len(const char *field, size_t width) { return int(strnlen(field, width)); }

// The words of the listing and of the extracted file names.
const char *blk_type_word(uint32_t type);     // "unknown" beyond 9
const char *blk_cypher_word(uint32_t cypher); // "invalid" for other values
const char *blk_data_word(uint32_t data);     // "invalid" for other values
