#include "flash/flash.h"
#include "flash/sim_device.h"

struct mtd_geometry_case {
    const char *layout;
    int kind;
    flash_geometry geo;
};

TEST(MtdGeometry, KindIsNandForKernelTypeFourOnly)
{
    // Rows 1 to 5 take the type that goes with the device word; the last two override it. A nand
    // layout with type=3 is reported as NOR and a nor layout with type=4 as NAND, while sizes keep
    // following the device word. Sizes left out of a layout show the simulator's defaults, such as
    // 0x20000 erase blocks for nand.
    const mtd_geometry_case cases[] = {
        {"mtd1 nand size=0x100000", FLASH_T_NAND, {0x100000, 0x20000, 2048, 64}},
        {"mtd1 nand size=0x80000 erasesize=0x4000 writesize=512 oobsize=16", FLASH_T_NAND,
         {0x80000, 0x4000, 512, 16}},
        {"mtd1 nor size=0x40000 erasesize=0x10000 writesize=1", FLASH_T_NOR, {0x40000, 0x10000, 1, 0}},
        {"mtd1 dataflash size=0x20000", FLASH_T_NOR, {0x20000, 0x1000, 1, 0}},
        {"mtd1 ram size=0x10000", FLASH_T_NOR, {0x10000, 0x1000, 1, 0}},
        {"mtd1 nand size=0x100000 type=3", FLASH_T_NOR, {0x100000, 0x20000, 2048, 64}},
        {"mtd1 nor size=0x40000 type=4", FLASH_T_NAND, {0x40000, 0x10000, 1, 0}},
    };
    for (const auto &c : cases) {
        sim_device dev(c.layout);
        plat_fd part(open_part("mtd1"));
        flash_geometry geo;
        EXPECT_EQ(mtd_geometry(part.get(), &geo), c.kind) << c.layout;
        EXPECT_EQ(geo.size, c.geo.size) << c.layout;
        EXPECT_EQ(geo.erasesize, c.geo.erasesize) << c.layout;
        EXPECT_EQ(geo.writesize, c.geo.writesize) << c.layout;
        EXPECT_EQ(geo.oobsize, c.geo.oobsize) << c.layout;
    }
}

TEST(MtdGeometry, NonMtdDescriptorFailsWithZeros)
{
    temp_dir dir;
    write_file(dir.file("plain"), std::string(4096, 'x'));
    plat_fd file(plat_open(dir.file("plain").c_str(), O_RDWR));
    // Starts from non-zero fields, so that the zeros checked below must come from the call.
    flash_geometry geo = {1, 2, 3, 4};
    std::string out = output_of([&] { EXPECT_EQ(mtd_geometry(file.get(), &geo), -1); });
    EXPECT_EQ(out, "failed to MEMGETINFO mtd Inappropriate ioctl for device\n");
    // The OR is zero only if all four fields are zero.
    EXPECT_EQ(geo.size | geo.erasesize | geo.writesize | geo.oobsize, 0u);
}

struct emmc_geometry_case {
    const char *layout;
    uint32_t size; // the byte size modulo 2^32
    uint32_t sector;
};

TEST(MtdblockGeometry, ReportsSectorAndLowSizeBits)
{
    // The size field has 32 bits, so 0x140000000 comes back as 0x40000000 and exactly 4 GiB as 0.
    // A size of 0 is therefore no sign of failure here; the returned kind is.
    const emmc_geometry_case cases[] = {
        {"mmcblk0p2 emmc size=0x4000000 sector=512", 0x4000000, 512},
        {"mmcblk0p2 emmc size=0x140000000 sector=4096", 0x40000000, 4096},
        {"mmcblk0p2 emmc size=0x100000000", 0, 512},
    };
    for (const auto &c : cases) {
        sim_device dev(c.layout);
        plat_fd part(open_part("block/mmcblk0p2"));
        flash_geometry geo;
        EXPECT_EQ(mtdblock_geometry(part.get(), &geo), FLASH_T_EMMC) << c.layout;
        EXPECT_EQ(geo.size, c.size) << c.layout;
        // eMMC has no erase block of its own in this structure: the sector size stands in both the
        // erase and the write field.
        EXPECT_EQ(geo.erasesize, c.sector) << c.layout;
        EXPECT_EQ(geo.writesize, c.sector) << c.layout;
        EXPECT_EQ(geo.oobsize, 0u) << c.layout;
    }
}

TEST(MtdblockGeometry, RefusedReadOnlyClearIsMinusFive)
{
    sim_device dev("mmcblk0p2 emmc size=0x4000000 readonly=1");
    plat_fd part(open_part("block/mmcblk0p2"));
    flash_geometry geo = {1, 2, 3, 4};
    std::string out = output_of([&] { EXPECT_EQ(mtdblock_geometry(part.get(), &geo), -5); });
    EXPECT_EQ(out, "failed to BLKROSET mtd Permission denied\n");
    EXPECT_EQ(geo.size | geo.erasesize | geo.writesize | geo.oobsize, 0u);
}

TEST(MtdblockGeometry, MtdPartitionIsNoBlockDevice)
{
    sim_device dev("mtd1 nor size=0x40000");
    plat_fd part(open_part("mtd1"));
    flash_geometry geo;
    std::string out = output_of([&] { EXPECT_EQ(mtdblock_geometry(part.get(), &geo), -5); });
    // Only the start of the message is compared, so the system's error text may vary.
    EXPECT_EQ(out.rfind("failed to BLKROSET mtd ", 0), 0u) << out;
}

// The check before an install gives the install's answers and leaves the
// read-only flag as it is: a flag it may not change is -5, as for the
// install, without a clear ever being sent.
TEST(MtdblockCheckGeometry, AsksWithoutClearingTheReadOnlyFlag)
{
    const struct {
        const char *layout;
        int kind;
        std::string out;
        std::vector<std::string> events;
    } cases[] = {
        {"mmcblk0p2 emmc size=0x140000000 sector=4096", FLASH_T_EMMC, "", {}},
        {"mmcblk0p2 emmc size=0x4000000 readonly=1", -5, "failed to BLKROSET mtd Permission denied\n",
         {"blkroset mmcblk0p2 1"}},
    };
    for (const auto &c : cases) {
        sim_device dev(c.layout);
        plat_fd part(open_part("block/mmcblk0p2"));
        sim_clear_events();
        flash_geometry geo = {1, 2, 3, 4};
        std::string out = output_of([&] { EXPECT_EQ(mtdblock_check_geometry(part.get(), &geo), c.kind); });
        EXPECT_EQ(out, c.out) << c.layout;
        EXPECT_EQ(sim_events(), c.events) << c.layout;
        flash_geometry want = {};
        if (c.kind == FLASH_T_EMMC)
            want = {0x40000000, 4096, 4096, 0};
        EXPECT_EQ(geo.size, want.size) << c.layout;
        EXPECT_EQ(geo.erasesize, want.erasesize) << c.layout;
        EXPECT_EQ(geo.writesize, want.writesize) << c.layout;
        EXPECT_EQ(geo.oobsize, 0u) << c.layout;
    }
    sim_device dev("mtd1 nor size=0x40000");
    plat_fd part(open_part("mtd1"));
    flash_geometry geo;
    std::string out = output_of([&] { EXPECT_EQ(mtdblock_check_geometry(part.get(), &geo), -5); });
    EXPECT_EQ(out, "failed to BLKROGET mtd Inappropriate ioctl for device\n");
}

TEST(WriterTable, OneWriterPerDeviceKind)
{
    EXPECT_EQ(writer_for_kind(FLASH_T_NAND), &nand_write);
    EXPECT_EQ(writer_for_kind(FLASH_T_NOR), &nor_write);
    EXPECT_EQ(writer_for_kind(FLASH_T_EMMC), &emmc_write);
    // -1 is also what a failed mtd_geometry returns, so a caller that passes the error on gets no
    // writer.
    for (int kind : {-1, 0, 3, 6, 8})
        EXPECT_EQ(writer_for_kind(kind), nullptr) << kind;
}
