// -e onto the NAND of today: 4096-byte pages with 224 OOB bytes and 256 KiB
// erase blocks, plain pages and page records over a bad block, read back.
#include <gtest/gtest.h>

#include "install/install_fixture.h"

namespace {

constexpr uint32_t PAGE = 4096, OOB = 224, RECORD = PAGE + OOB, BLOCK = 0x40000, PAGES = BLOCK / PAGE;

// ECC at the end as a BCH layout keeps it: the kernel refuses MEMGETOOBSEL
// for its 56 ECC bytes and ECCGETLAYOUT answers; with oobsel=cut the first
// answers.
const std::string NAND_LINE = " nand size=0x100000 erasesize=0x40000 writesize=4096 oobsize=224 oobfree=2:166";

} // namespace

TEST(LargePages, PlainPagesAndPageRecordsOver4096Plus224)
{
    for (const char *keys : {"", " oobsel=cut"}) {
        device d(std::string(ENV_LAYOUT_LINE) + "mtd4" + NAND_LINE + " bad=0x40000" + keys + "\n" +
                 "mtd6" + NAND_LINE + " bad=0x0" + keys + "\n");
        put_env({"bootcmd=boot"});
        std::string kernel = pattern(BLOCK + 5000, 1);
        std::string records = pattern(size_t(PAGES + 2) * RECORD, 2);
        std::string image = make_rom(rom_fields{}, {packed_block(kernel, ROM_BLK_T_NAND_RAW, 4, "kernel"),
                                                  packed_block(records, ROM_BLK_T_NAND_OOB, 6, "oob")});
        run_result r = d.install(image, {"--readback"});
        EXPECT_EQ(r.status, 0) << keys << "\n" << r.out;
        EXPECT_EQ(r.out, "Bad block at 40000, from 40000 will be skipped\n"
                         "Bad block at 0, from 0 will be skipped\n") << keys;
        std::string tail = kernel.substr(BLOCK) + erased(2 * PAGE - 5000);
        std::string mtd4 = d.part("mtd4", 0x100000);
        EXPECT_TRUE(same_bytes(mtd4.substr(0, BLOCK), kernel.substr(0, BLOCK))) << keys;
        EXPECT_TRUE(same_bytes(mtd4.substr(2 * BLOCK), tail + erased(BLOCK - 2 * PAGE + BLOCK))) << keys;
        for (uint32_t p = 0; p < PAGES + 2; p++) {
            uint64_t at = BLOCK + uint64_t(p) * PAGE;
            std::string rec = records.substr(size_t(p) * RECORD, RECORD);
            EXPECT_TRUE(sim_read("mtd6", at, PAGE) == rec.substr(0, PAGE)) << keys << " page " << p;
            EXPECT_EQ(sim_read_oob("mtd6", at), erased(2) + rec.substr(PAGE + 2, 166) + erased(OOB - 168))
                << keys << " page " << p;
        }
        EXPECT_EQ(env_entries(), (std::vector<std::string>{"bootcmd=boot", "fwup_bk_kernel=0", "fwup_bk_rfs=0",
                                                            "fwup_bk=0", "fwup_install=0"}))
            << keys;
        EXPECT_EQ(sim_violations(), std::vector<std::string>{}) << keys;
    }
}
