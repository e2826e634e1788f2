// Payloads of 2 GiB and more: the counts stay right on the way through the
// stream. The image is a sparse file, so nothing this large is written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "base/holders.h"
#include "base/options.h"
#include "install/decode_stream.h"
#include "install/install_fixture.h"

namespace {

constexpr uint32_t LARGE = 0x80000000u + 100; // past the largest signed 32-bit count

// A ROM image with one eMMC block of LARGE zero bytes, mostly a hole.
std::string large_image(const temp_dir &dir)
{
    block_fields fields;
    fields.type = ROM_BLK_T_EMMC_RAW;
    fields.id = 2;
    std::string block = make_block(fields);
    uint32_t total = HEADER_SIZE + (LARGE + 15) / 16 * 16;
    put_be32(block, BLK_FIELD(length), LARGE);
    put_be32(block, BLK_FIELD(total), total);
    reseal_header(block, 0);
    std::string rom = make_rom(rom_fields{}, {block});
    put_be32(rom, ROM_FIELD(length), total);
    reseal_header(rom, 0);
    std::string path = dir.file("image.rom");
    write_file(path, rom);
    EXPECT_EQ(truncate(path.c_str(), off_t(HEADER_SIZE) + total), 0);
    return path;
}

} // namespace

TEST(LargePayload, CountsPastTwoGiB)
{
    temp_dir dir;
    std::string path = large_image(dir);
    unique_fd image(open(path.c_str(), O_RDONLY));
    ASSERT_GE(image.get(), 0);
    blk_header head;
    ASSERT_EQ(pread(image.get(), &head, sizeof head, HEADER_SIZE), ssize_t(sizeof head));
    tool_options saved = g_options;
    g_options.discard = 1;
    int64_t total = decode_to_device(&head, image.get(), 2 * HEADER_SIZE, LARGE, FLASH_T_EMMC, -1,
                                     65536, 512, -1);
    g_options = saved;
    EXPECT_EQ(total, int64_t(LARGE));
}

TEST(LargePayload, InstallsOntoALargeEmmcPartition)
{
    device d(std::string(ENV_LAYOUT_LINE) + "mmcblk0p2 emmc size=0xc0000000 sector=4096\n");
    put_env({"bootcmd=run boot"});
    large_image(d.dir);
    run_result r = d.brantle_sim({"-e", "image.rom", "-z"});
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST(LargePayload, VerboseSizesReadUnsigned)
{
    device d(std::string(ENV_LAYOUT_LINE) + "mmcblk0p2 emmc size=0xc0000000 sector=4096\n");
    put_env({"bootcmd=run boot"});
    large_image(d.dir);
    run_result r = d.brantle_sim({"-e", "image.rom", "-V", "-o", "9"}); // the block is passed over
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char *line : {"rom lenght      :2147483888\n", "blk lenght      :2147483748\n",
                             "blk total       :2147483888\n", "skiping block,mmcblk0p2...\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
}
