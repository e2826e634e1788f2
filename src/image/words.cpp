/*
 * Turns header codes into words for people to read; the strings are static, so a caller must not
 * free them.
 */
#include "image/rom_image.h"

const char *blk_type_word(uint32_t type)
{
    // The code is the index, so the order must follow the ROM_BLK_T_ values: 9 gives emmc-raw and
    // 10 is past the end.
    static const char *const words[] = {"none",     "bin",     "tool",   "file",    "nand-raw",
                                        "nand-oob", "nor-raw", "script", "execute", "emmc-raw"};
    return type < sizeof words / sizeof words[0] ? words[type] : "unknown";
}

const char *blk_cypher_word(uint32_t cypher)
{
    switch (cypher) {
    case ROM_BLK_CT_NONE: return "none";
    case ROM_BLK_CT_CYPHER1: return "cypher1";
    case ROM_BLK_CT_CYPHER2: return "cypher2";
    case ROM_BLK_CT_CYPHER3: return "cypher3";
    case ROM_BLK_CT_CYPHER4: return "cypher4";
    case ROM_BLK_CT_AES: return "AES";
    case ROM_BLK_CT_DES: return "DES";
    default: return "invalid";
    }
}

const char *blk_data_word(uint32_t data)
{
    switch (data) {
    case ROM_BLK_DT_RAW: return "raw";
    case ROM_BLK_DT_FILE: return "file";
    default: return "invalid";
    }
}
