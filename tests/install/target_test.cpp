// The chunk size and alignment unit chosen from a partition's geometry, and
// the geometries no writer can step through.
#include <gtest/gtest.h>

#include "base/options.h"
#include "install/target.h"

// Runs choose_chunk over a table of device kinds, block types and geometries, then hands its chunk
// and alignment to units_usable, which must refuse units that cannot step through the partition.
// Page records on NAND count the spare bytes too: 0x20000 / 2048 is 64 pages, and 64 * (2048 + 64)
// gives 135168. Block alignment raises the NAND unit to the whole chunk but leaves the eMMC row at
// its sector. The second test shows that the eMMC chunk also depends on the global
// g_options.verbose.
TEST(Target, ChunkAndAlignment)
{
    struct {
        const char *what;
        int kind;
        uint32_t type;
        flash_geometry geo;
        bool block_align;
        uint32_t chunk, align;
        // Refused are a zero chunk, a zero unit and a chunk that is no multiple of the unit:
        // 0x20000 over 3000 leaves 2072. The row with kind -1 has zeros too, yet must pass.
        bool usable;
    } cases[] = {
        {"NAND page records", FLASH_T_NAND, ROM_BLK_T_NAND_OOB, {0x800000, 0x20000, 2048, 64}, false,
         135168, 2112, true},
        {"NAND page records, block-align", FLASH_T_NAND, ROM_BLK_T_NAND_OOB, {0x800000, 0x20000, 2048, 64},
         true, 135168, 135168, true},
        {"raw NAND", FLASH_T_NAND, ROM_BLK_T_NAND_RAW, {0x800000, 0x20000, 2048, 64}, false, 131072, 2048,
         true},
        {"raw NAND, block-align", FLASH_T_NAND, ROM_BLK_T_NAND_RAW, {0x800000, 0x20000, 2048, 64}, true,
         131072, 131072, true},
        {"page records onto NOR are plain data", FLASH_T_NOR, ROM_BLK_T_NAND_OOB, {0x40000, 0x10000, 1, 0},
         false, 0x10000, 1, true},
        {"eMMC, 512-byte sectors", FLASH_T_EMMC, ROM_BLK_T_EMMC_RAW, {0x100000, 512, 512, 0}, true, 65536,
         512, true},
        {"eMMC, 4096-byte sectors", FLASH_T_EMMC, ROM_BLK_T_EMMC_RAW, {0x100000, 4096, 4096, 0}, false,
         65536, 4096, true},
        {"a zero erase size", FLASH_T_NOR, ROM_BLK_T_NOR_RAW, {0x40000, 0, 1, 0}, false, 0, 1, false},
        {"a zero write size", FLASH_T_NAND, ROM_BLK_T_NAND_RAW, {0x40000, 0x20000, 0, 64}, false, 0x20000, 0,
         false},
        {"page records with a zero write size", FLASH_T_NAND, ROM_BLK_T_NAND_OOB, {0x40000, 0x20000, 0, 64},
         false, 0x20000, 0, false},
        {"an erase size that is no multiple of the page", FLASH_T_NAND, ROM_BLK_T_NAND_RAW,
         {0x40000, 0x20000, 3000, 64}, false, 0x20000, 3000, false},
        {"a zero sector", FLASH_T_EMMC, ROM_BLK_T_EMMC_RAW, {0x100000, 0, 0, 0}, false, 0, 0, false},
        {"a failed query is left to the stream", -1, ROM_BLK_T_NOR_RAW, {0, 0, 0, 0}, false, 0, 0, true},
    };
    for (auto &c : cases) {
        // No row expects 7, so an output that choose_chunk leaves unset shows up as a mismatch,
        // even where 0 is expected.
        uint32_t chunk = 7, align = 7;
        choose_chunk(c.kind, c.type, &c.geo, c.block_align, &chunk, &align);
        EXPECT_EQ(chunk, c.chunk) << c.what;
        EXPECT_EQ(align, c.align) << c.what;
        EXPECT_EQ(units_usable(c.kind, &c.geo, chunk, align), c.usable) << c.what;
    }
}

// --verbose prints a line per chunk, so there an eMMC chunk stays the one
// sector those lines have always shown ("write align=512:512").
TEST(Target, VerboseEmmcChunkIsOneSector)
{
    const flash_geometry geo = {0x100000, 512, 512, 0};
    for (int verbose : {0, 1}) {
        g_options.verbose = verbose;
        uint32_t chunk = 0, align = 0;
        choose_chunk(FLASH_T_EMMC, ROM_BLK_T_EMMC_RAW, &geo, false, &chunk, &align);
        EXPECT_EQ(chunk, verbose ? 512u : 65536u) << "verbose " << verbose;
        EXPECT_EQ(align, 512u) << "verbose " << verbose;
    }
    // g_options is shared by the whole test program, so the setting is put back before other tests
    // run.
    g_options.verbose = 0;
}
