// -e on the emulated device: what lands on every kind of partition, and
// what the boot environment says afterwards.
#include <gtest/gtest.h>

#include "install/install_fixture.h"

namespace {

const std::string LAYOUT = std::string(ENV_LAYOUT_LINE) +
    "mtd4 nand size=0x100000 erasesize=0x20000 writesize=2048 oobsize=64\n"
    "mtd5 nor size=0x40000 erasesize=0x10000 writesize=1\n"
    "mmcblk0p2 emmc size=0x100000 sector=512\n";

const std::vector<std::string> ENV_BEFORE = {"bootcmd=run boot", "fwup_mode=1", "BOOTMODE=update"};
const std::vector<std::string> ENV_AFTER = {"bootcmd=run boot", "fwup_bk_kernel=0", "fwup_bk_rfs=0",
                                            "fwup_bk=0", "fwup_install=0"};
const std::vector<std::string> ENV_STOPPED = {"bootcmd=run boot", "fwup_mode=1", "BOOTMODE=update",
                                              "fwup_install=1"};

// The payload, the pad of its last write unit, and what the rest of the
// partition held before (erased flash, or zeros on a fresh eMMC).
std::string landed(const std::string &payload, size_t unit, char pad, size_t size, char rest)
{
    size_t padded = (payload.size() + unit - 1) / unit * unit;
    return payload + std::string(padded - payload.size(), pad) + std::string(size - padded, rest);
}

} // namespace

TEST(Install, EveryPartitionKindHoldsItsPayload)
{
    device d(LAYOUT);
    put_env(ENV_BEFORE);
    std::string kernel = pattern(300000, 1), rootfs = pattern(100000, 2), data = pattern(70001, 3);
    std::string image = make_rom(rom_fields{}, {
        packed_block(kernel, ROM_BLK_T_NAND_RAW, 4, "kernel", ROM_BLK_CT_CYPHER1, BLK_CHECK_CRC),
        packed_block(rootfs, ROM_BLK_T_NOR_RAW, 5, "rootfs", ROM_BLK_CT_CYPHER3),
        packed_block(data, ROM_BLK_T_EMMC_RAW, 2, "data", ROM_BLK_CT_CYPHER4, BLK_CHECK_CHECKSUM),
    });
    run_result r = d.install(image, {"-f", "crc"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(same_bytes(d.part("mtd4", 0x100000), landed(kernel, 2048, '\xff', 0x100000, '\xff')));
    EXPECT_TRUE(same_bytes(d.part("mtd5", 0x40000), landed(rootfs, 1, '\xff', 0x40000, '\xff')));
    EXPECT_TRUE(same_bytes(d.part("mmcblk0p2", 0x100000), landed(data, 512, '\xff', 0x100000, '\0')));
    EXPECT_EQ(env_entries(), ENV_AFTER);
    EXPECT_EQ(sim_violations(), std::vector<std::string>{});
}

// A block that cannot be installed is found before anything changes: the
// install stops with every partition and the environment as they were; with
// -s it is skipped unopened and the walk goes on. (A walk that a failed
// write stops leaves fwup_install at "1": AFailedWriteFailsTheBlock.)
TEST(Install, AFailedBlockStopsTheWalkUnlessSkipped)
{
    std::string first = pattern(5000, 1), last = pattern(6000, 2);
    struct {
        const char *what;
        std::string middle;
        std::vector<std::string> args;
        int status;
        bool installed; // the blocks before and after it
        std::vector<std::string> env;
        std::string line;
    } cases[] = {
        {"a BIN block", packed_block("bin", ROM_BLK_T_BIN, 5, "bin"), {}, 1, false, ENV_BEFORE,
         "failed to check blk 1,type 1 is not installed,bin\n"},
        {"a BIN block, -s", packed_block("bin", ROM_BLK_T_BIN, 5, "bin"), {"-s"}, 0, true, ENV_AFTER,
         "!!!!!!<<<skip 1 bad block>>>!!!!!!\n"},
        {"a missing partition", packed_block("x", ROM_BLK_T_NOR_RAW, 9, "x"), {}, 1, false,
         ENV_BEFORE, "failed to check blk 1,cannot open /dev/mtd9,No such file or directory,x\n"},
        {"a missing partition, -s", packed_block("x", ROM_BLK_T_NOR_RAW, 9, "x"), {"-s"}, 0, true,
         ENV_AFTER, "failed to check blk 1,cannot open /dev/mtd9,No such file or directory,x\n"},
        {"a script block", packed_block("echo", ROM_BLK_T_SCRIPT, 5, "s"), {}, 0, true, ENV_AFTER, ""},
    };
    for (auto &c : cases) {
        device d(LAYOUT);
        put_env(ENV_BEFORE);
        std::string image = make_rom(rom_fields{}, {
            packed_block(first, ROM_BLK_T_NOR_RAW, 5, "first"), c.middle,
            packed_block(last, ROM_BLK_T_EMMC_RAW, 2, "last")});
        run_result r = d.install(image, c.args);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        EXPECT_EQ(d.part("mtd5", first.size()) == first, c.installed) << c.what;
        EXPECT_EQ(d.part("mmcblk0p2", last.size()) == last, c.installed) << c.what;
        EXPECT_EQ(env_entries(), c.env) << c.what;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_EQ(r.out.find("failed to open mtd"), std::string::npos) << c.what << ": opened in the walk";
    }
}

// A chunk that fails to write fails its block: nothing more goes to that
// partition (no later chunk lands early), the install is not recorded as
// done, and the walk stops.
TEST(Install, AFailedWriteFailsTheBlock)
{
    std::string payload = pattern(4 * 0x10000 - 100, 4);
    for (uint32_t fault : {0x18000u, 0x3ff80u}) {
        device d(std::string(ENV_LAYOUT_LINE) + strf("mtd5 nor size=0x40000 erasesize=0x10000 write_fail=0x%x\n", fault) +
                 "mmcblk0p2 emmc size=0x100000\n");
        put_env(ENV_BEFORE);
        std::string image = make_rom(rom_fields{}, {packed_block(payload, ROM_BLK_T_NOR_RAW, 5, "nor"),
                                                  packed_block("after", ROM_BLK_T_EMMC_RAW, 2, "e")});
        run_result r = d.install(image);
        EXPECT_EQ(r.status, 1) << fault << "\n" << r.out;
        EXPECT_NE(r.out.find("failed to mtd write,"), std::string::npos) << r.out;
        std::string part = d.part("mtd5", 0x40000);
        uint32_t chunk_start = fault & ~0xffffu;
        EXPECT_TRUE(same_bytes(part.substr(0, chunk_start), payload.substr(0, chunk_start))) << fault;
        EXPECT_TRUE(same_bytes(part.substr(fault), erased(0x40000 - fault)))
            << fault << ": nothing written from the failed write on";
        EXPECT_EQ(d.part("mmcblk0p2", 5), std::string(5, '\0')) << fault;
        EXPECT_EQ(env_entries(), ENV_STOPPED) << fault;
    }
}
