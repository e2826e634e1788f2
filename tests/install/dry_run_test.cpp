// Installs that leave the device as it was (-z, -m), the --option
// selection, and the flush of eMMC partitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

#include "install/install_fixture.h"

namespace {

const std::string LAYOUT = std::string(ENV_LAYOUT_LINE) +
    "mtd0 nor size=0x40000 erasesize=0x10000\n"
    "mtd4 nand size=0x80000 erasesize=0x20000 writesize=2048 oobsize=64\n"
    "mtd5 nor size=0x20000 erasesize=0x10000\n"
    "mmcblk0p2 emmc size=0x100000 sector=512\n";

const std::vector<std::string> ENV_ASKING = {"bootcmd=run boot", "fwup_bk_kernel=1"};

std::string sample_image(const std::string &nand, const std::string &nor, const std::string &emmc)
{
    return make_rom(rom_fields{}, {
        packed_block(nand, ROM_BLK_T_NAND_RAW, 4, "kernel", ROM_BLK_CT_CYPHER1),
        packed_block(nor, ROM_BLK_T_NOR_RAW, 5, "boot/loader", ROM_BLK_CT_CYPHER3),
        packed_block(emmc, ROM_BLK_T_EMMC_RAW, 2, "data"),
        packed_block(nor, ROM_BLK_T_NOR_RAW, 7, "kernel copy"),
    });
}

} // namespace

// -z decodes everything and writes nothing, -m writes into files in the
// working folder: either way every partition and the environment stay
// byte for byte as they were, and the backup pass still follows the
// environment.
TEST(DryRun, NothingOnTheDeviceChanges)
{
    std::string nand = pattern(150000, 1), nor = pattern(70000, 2), emmc = pattern(1000, 3);
    for (const char *mode : {"-z", "-m", "-mz"}) {
        device d(LAYOUT + "mtd7 nor size=0x20000 erasesize=0x10000\n");
        put_env(ENV_ASKING);
        sim_poke("mtd5", 0, "old boot loader");
        std::string before = d.snapshot();
        run_result r = d.install(sample_image(nand, nor, emmc), {mode, "-s"});
        EXPECT_EQ(r.status, 0) << mode << "\n" << r.out;
        EXPECT_TRUE(d.snapshot() == before) << mode << ": partitions and environment untouched";
        std::vector<std::string> events = sim_events();
        EXPECT_EQ(std::find(events.begin(), events.end(), "blkroset mmcblk0p2 0"), events.end())
            << mode << ": the eMMC partition keeps its read-only flag";
        EXPECT_NE(r.out.find("kernel backup start\n"), std::string::npos) << mode << "\n" << r.out;
        bool files = std::string(mode) != "-z";
        bool filled = std::string(mode) == "-m";
        struct { const char *name; std::string content; } fakes[] = {
            {"fake-mtd4-kernel", nand + erased(2048 - nand.size() % 2048)},
            {"fake-mtd5-boot_loader", nor},
            {"fake-mmcblk0p2-data", emmc + erased(24)},
            {"fake-mtd7-kernel copy", nor},
            {"fake-mtd5-kernel copy", nor}, // the backup pass, also into a file
        };
        for (auto &f : fakes) {
            std::string path = d.dir.file(f.name);
            EXPECT_EQ(std::filesystem::exists(path), files) << mode << " " << f.name;
            if (files) {
                EXPECT_TRUE(same_bytes(read_file(path), filled ? f.content : "")) << mode << " " << f.name;
            }
        }
    }
}

TEST(DryRun, DiscardCountsWhatItWouldWrite)
{
    device d(LAYOUT);
    put_env(ENV_ASKING);
    std::string payload = pattern(150000, 4);
    run_result r = d.install(make_rom(rom_fields{}, {packed_block(payload, ROM_BLK_T_NAND_RAW, 4, "k",
                                                                ROM_BLK_CT_CYPHER1)}),
                             {"-z", "-V"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("discard     :131072  ,mtd_offset:0x00000000,buf_offset:0       \n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("discard pad = 18928 ,align = 20480 \n\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("decode: 150000   ?=150000   done\n"), std::string::npos) << r.out;
}

// Simulation files: named after the block with "/" made "_", emptied
// before they are written, and taken from mtd0's geometry for a missing
// partition only with -s.
TEST(DryRun, SimulationFiles)
{
    device d(LAYOUT);
    put_env({"bootcmd=run boot"});
    write_file(d.dir.file("fake-mtd9-x"), std::string(100000, 'o'));
    std::string image = make_rom(rom_fields{}, {packed_block("new", ROM_BLK_T_NOR_RAW, 9, "x")});
    run_result r = d.install(image, {"-m"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "failed to check blk 0,cannot open /dev/mtd9,No such file or directory,x\n");
    r = d.install(image, {"-m", "-s", "-V"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("open mtd:/dev/mtd9\ninfo mtd:type=nor,size=262144,block=65536,page=1   ,oob=0   \n"
                         "open fake:fake-mtd9-x\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(d.dir.file("fake-mtd9-x")), "new");
    EXPECT_EQ(env_entries(), std::vector<std::string>{"bootcmd=run boot"});
    std::string names = make_rom(rom_fields{}, {packed_block("a", ROM_BLK_T_NOR_RAW, 5, "../../up"),
                                              packed_block("b", ROM_BLK_T_NOR_RAW, 5, "/abs")});
    r = d.install(names, {"-m"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(d.dir.file("fake-mtd5-.._.._up")), "a");
    EXPECT_EQ(read_file(d.dir.file("fake-mtd5-_abs")), "b");
}

// --option installs only the partitions it names; the others are not
// even opened.
TEST(DryRun, OptionSelectsPartitions)
{
    device d(LAYOUT);
    put_env({"bootcmd=run boot"});
    std::string nand = pattern(5000, 5), nor = pattern(6000, 6), emmc = pattern(700, 7);
    run_result r = d.install(sample_image(nand, nor, emmc), {"-o", "2,7", "-V"});
    EXPECT_EQ(r.status, 1) << r.out; // partition 7 is missing: the option list does not hide it
    r = d.install(sample_image(nand, nor, emmc), {"-o", "2,5", "-V"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("skiping block,mtd4...\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("skiping block,mtd7...\n"), std::string::npos) << r.out;
    EXPECT_TRUE(same_bytes(d.part("mtd4", 0x80000), erased(0x80000)));
    EXPECT_EQ(d.part("mtd5", nor.size()), nor);
    EXPECT_EQ(d.part("mmcblk0p2", emmc.size()), emmc);
}

// An eMMC partition is flushed after its last chunk; a flush that fails
// fails the block, so the update is not recorded as done.
TEST(DryRun, EmmcIsFlushedBeforeTheBlockCounts)
{
    for (bool fails : {false, true}) {
        device d(std::string(ENV_LAYOUT_LINE) + "mmcblk0p2 emmc size=0x100000" +
                 (fails ? " fsync_fail=1" : "") + "\n");
        put_env({"bootcmd=run boot"});
        run_result r = d.install(make_rom(rom_fields{}, {packed_block(pattern(5000, 8), ROM_BLK_T_EMMC_RAW, 2, "d")}));
        EXPECT_EQ(r.status, fails ? 1 : 0) << r.out;
        std::vector<std::string> events = sim_events();
        EXPECT_NE(std::find(events.begin(), events.end(), "fsync mmcblk0p2"), events.end());
        EXPECT_EQ(env_entries().back(), fails ? "fwup_install=1" : "fwup_install=0");
        if (fails) {
            EXPECT_NE(r.out.find("failed to fsync mtdblock,Input/output error\n"), std::string::npos) << r.out;
        }
    }
}

// With -m -s a missing partition borrows mtd0's geometry; the preflight's
// lines still name the block's own partition.
TEST(DryRun, SkippedBlocksAreNamedByTheirOwnPartition)
{
    device d(LAYOUT);
    put_env({"bootcmd=run boot"});
    std::string image = make_rom(rom_fields{}, {
        packed_block(pattern(0x40001, 1), ROM_BLK_T_NOR_RAW, 9, "big"),
        packed_block(pattern(0x20000, 2), ROM_BLK_T_NOR_RAW, 8, "fits"),
    });
    run_result r = d.install(image, {"-m", "-s"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "failed to check blk 0,too large,262145 bytes for 262144 bytes of /dev/mtd9,big\n"
                     "!!!!!!<<<skip 0 bad block>>>!!!!!!\n");
    EXPECT_TRUE(same_bytes(read_file(d.dir.file("fake-mtd8-fits")), pattern(0x20000, 2)));
}
