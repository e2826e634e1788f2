// A failure line of the flash layer names the real reason: the error of
// the call that failed, or of the check that failed, never "Success".
#include <gtest/gtest.h>

#include "install/install_fixture.h"

namespace {

const std::string NAND = "mtd4 nand size=0x80000 erasesize=0x20000 writesize=2048 oobsize=64";
const std::string NOR = "mtd5 nor size=0x40000 erasesize=0x10000 writesize=1";

struct errno_case {
    const char *what;
    std::string partitions;      // layout lines besides the environment
    std::string block;
    std::string lines;           // printed together, in this order
};

const errno_case CASES[] = {
    {"a block that turns bad in the erase leaves too few good blocks", NAND + " bad_on_erase=0x20000",
     packed_block(pattern(4 * 0x20000, 1), ROM_BLK_T_NAND_RAW, 4, "kernel"),
     "Image 131072 bytes, NAND page 2048 bytes, OOB area 64 bytes, device size 524288 bytes\n"
     "failed to mtd write,No space left on device\n"
     "failed to decode,No space left on device,/dev/mtd4"},
    {"a NAND block that fails to erase", NAND + " erase_fail=0x40000",
     packed_block(pattern(5000, 1), ROM_BLK_T_NAND_RAW, 4, "kernel"),
     "MTD Erase failure: Input/output error\nfailed to erase mtd,Input/output error,/dev/mtd4"},
    {"a NOR block that keeps a word after the erase", NOR + " dirty=0x10004",
     packed_block(pattern(5000, 2), ROM_BLK_T_NOR_RAW, 5, "rootfs"),
     "Newly-erased block contained word 0x0 at offset 0x00010004\n"
     "failed to erase mtd,Input/output error,/dev/mtd5"},
    {"a page write that fails", NAND + " write_fail=0x800",
     packed_block(pattern(5000, 1), ROM_BLK_T_NAND_RAW, 4, "kernel"),
     "failed to write,Input/output error\nfailed to mtd write,Input/output error\n"},
};

} // namespace

TEST(FailureErrno, FlashLinesNameTheRealReason)
{
    for (const errno_case &c : CASES) {
        device d(std::string(ENV_LAYOUT_LINE) + c.partitions + "\n");
        put_env({"bootcmd=boot"});
        run_result r = d.install(make_rom(rom_fields{}, {c.block}));
        EXPECT_NE(r.out.find(c.lines), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_EQ(r.out.find("Success"), std::string::npos) << c.what << "\n" << r.out;
    }
}
