/*
 * Saves and loads the environment image on emulated partitions of several flash kinds, and
 * compares the results, the printed text and the raw flash bytes. The sim_device must exist before
 * save or load opens its partition, and each of these helpers opens it anew. Saving stamps the CRC
 * word into the caller's image, so that image can afterwards be compared byte for byte with a load
 * or a raw read. Hard failures give -14, while a load that finds a wrong CRC gives
 * ENV_LOAD_BAD_CRC and a cleared data area.
 */
#include "flash/flash.h"
#include "flash/sim_device.h"
#include "image/checksum.h"

#include <cstring>

namespace {

// The alignment allows the CRC word at the front to be accessed as a 32-bit integer.
struct alignas(4) env_image {
    uint8_t bytes[BOOT_ENV_SIZE];
};

// An image with a few variables and any CRC word: save stamps its own.
env_image sample_image()
{
    env_image img;
    memset(img.bytes, 0, sizeof img.bytes);
    const char vars[] = "fwup_install=1\0fwup_bk=0\0BOOTMODE=normal\0";
    // sizeof counts the NUL that ends the literal. It follows the NUL of the last entry and so
    // closes the list.
    memcpy(img.bytes + 4, vars, sizeof vars);
    // These 20 bytes lie behind the closing NUL. They come back from a round trip only if the
    // whole image is stored, not just the list.
    memcpy(img.bytes + 1000, "not part of the list", 20);
    return img;
}

std::string as_string(const env_image &img)
{
    return std::string(reinterpret_cast<const char *>(img.bytes), sizeof img.bytes);
}

struct io_call {
    int result;
    std::string out;
};

// The image is not const, since env_flash_save writes the CRC into it. The partition is opened
// outside output_of, so out holds only what the save itself prints.
io_call save(const std::string &part, env_image *img)
{
    plat_fd fd(open_part(part));
    io_call c{0, ""};
    c.out = output_of([&] { c.result = env_flash_save(fd.get(), img->bytes); });
    return c;
}

io_call load(const std::string &part, env_image *img)
{
    plat_fd fd(open_part(part, O_RDONLY));
    // A fill that differs from both erased and zeroed bytes, so that old buffer content cannot
    // pass for loaded data.
    memset(img->bytes, 0xa5, sizeof img->bytes);
    io_call c{0, ""};
    c.out = output_of([&] { c.result = env_flash_load(fd.get(), img->bytes); });
    return c;
}

struct round_trip_case {
    const char *layout;
    const char *save_out;
    uint32_t lands_at; // where the image lies on the partition
};

} // namespace

TEST(EnvFlash, SaveThenLoadGivesTheSameImage)
{
    // With a bad first block the image lands in the next one, at 0x20000. In the last layout the
    // 4096 bytes need two blocks of 0x800: the first half goes to 0x0, the block at 0x800 is
    // skipped, and the second half goes to 0x1000.
    const round_trip_case cases[] = {
        {"mtd3 nor size=0x40000 erasesize=0x10000", "", 0},
        {"mtd3 dataflash size=0x20000 erasesize=0x1000", "", 0},
        {"mtd3 ram size=0x10000", "", 0},
        {"mtd3 nand size=0x100000", "", 0},
        {"mtd3 nand size=0x100000 bad=0x0", "Skipping bad block at 0x00000000\n", 0x20000},
        {"mtd3 nand size=0x100000 bad_on_erase=0x0",
         "Skipping bad block at 0x00000000,while erase...\n", 0x20000},
        {"mtd3 nand size=0x40000 erasesize=0x4000 writesize=512 oobsize=16", "", 0},
        // erase blocks smaller than the image: it spans blocks around a bad one
        {"mtd3 nand size=0x4000 erasesize=0x800 writesize=256 oobsize=8 bad=0x800",
         "Skipping bad block at 0x00000800\n", 0},
    };
    for (const auto &c : cases) {
        sim_device dev(c.layout);
        env_image img = sample_image();
        io_call s = save("mtd3", &img);
        EXPECT_EQ(s.result, 0) << c.layout;
        EXPECT_EQ(s.out, c.save_out) << c.layout;
        uint32_t crc = crc32(0, img.bytes + 4, BOOT_ENV_SIZE - 4);
        // The top byte is cast before the shift, because a uint8_t promotes to int and a shift by
        // 24 could reach the sign bit.
        EXPECT_EQ(img.bytes[0] | img.bytes[1] << 8 | img.bytes[2] << 16 | uint32_t(img.bytes[3]) << 24,
                  crc)
            << "the CRC word is little-endian";
        // Only the CRC word is compared in place, since the rest of the image may continue behind
        // a bad block. The load below covers all of it.
        EXPECT_EQ(sim_read("mtd3", c.lands_at, 4), as_string(img).substr(0, 4)) << c.layout;
        env_image back;
        io_call l = load("mtd3", &back);
        EXPECT_EQ(l.result, 0) << c.layout;
        // The load steps over bad blocks silently; only the save reports them.
        EXPECT_EQ(l.out, "") << c.layout;
        EXPECT_EQ(as_string(back), as_string(img)) << c.layout;
        EXPECT_EQ(sim_violations(), std::vector<std::string>{}) << c.layout;
    }
}

TEST(EnvFlash, NorSaveErasesTheWholePartition)
{
    for (const char *layout :
         {"mtd3 nor size=0x40000 erasesize=0x10000", "mtd3 dataflash size=0x20000 erasesize=0x1000"}) {
        sim_device dev(layout);
        // Offset 0x1f000 is the last erase block of the dataflash and lies in the second block of
        // the NOR. Both are far behind the image, so only an erase of the whole partition clears
        // the pattern.
        ASSERT_EQ(sim_poke("mtd3", 0x1f000, pattern(0x1000)), 0);
        env_image img = sample_image();
        EXPECT_EQ(save("mtd3", &img).result, 0) << layout;
        EXPECT_EQ(sim_read("mtd3", 0x1f000, 0x1000), erased(0x1000)) << layout;
    }
}

TEST(EnvFlash, RamPartitionIsWrittenWithoutErase)
{
    sim_device dev("mtd3 ram size=0x10000");
    // The pattern covers the image's place and 4096 bytes behind it. The save must replace the
    // first half completely without an erase and leave the second half alone.
    ASSERT_EQ(sim_poke("mtd3", 0, pattern(0x2000)), 0);
    env_image img = sample_image();
    EXPECT_EQ(save("mtd3", &img).result, 0);
    EXPECT_EQ(sim_read("mtd3", 0, BOOT_ENV_SIZE), as_string(img));
    EXPECT_EQ(sim_read("mtd3", BOOT_ENV_SIZE, 0x1000), pattern(0x2000).substr(BOOT_ENV_SIZE))
        << "nothing behind the image changes";
}

// Saving fails when no good block is left for the image, so that the caller
// does not take an unwritten environment as saved.
TEST(EnvFlash, NandWithoutGoodBlocksFailsTheSave)
{
    struct no_room_case {
        const char *layout;
        const char *out;
    } cases[] = {
        {"mtd3 nand size=0x40000 bad=0x0,0x20000",
         "Skipping bad block at 0x00000000\nSkipping bad block at 0x00020000\n"},
        {"mtd3 nand size=0x40000 erase_fail=0x0,0x20000",
         "MTD Erase failure: Input/output error\nMTD Erase failure: Input/output error\n"},
        // the image needs two 2 KiB blocks; only one is good
        {"mtd3 nand size=0x1000 erasesize=0x800 writesize=256 oobsize=8 bad=0x800",
         "Skipping bad block at 0x00000800\n"},
    };
    // In the first two layouts the partition has just two blocks, and neither can be used. The
    // line about the data not fitting comes after the messages for the single blocks.
    for (const auto &c : cases) {
        sim_device dev(c.layout);
        env_image img = sample_image();
        io_call s = save("mtd3", &img);
        EXPECT_EQ(s.result, -14) << c.layout;
        EXPECT_EQ(s.out, std::string(c.out) + "Data did not fit into device, due to bad blocks\n");
    }
}

// A block whose erase fails is passed over and marked bad, so that the
// load, which steps over bad blocks, reads the block the save wrote. Where
// the mark fails too, the load would still read the failed block: the save
// must not report success.
TEST(EnvFlash, NandBlockThatFailsToEraseIsMarkedBad)
{
    // new_image_loads also tells whether the first block ends up marked bad, because the load
    // finds the new image only if it skips that block.
    struct erase_fail_case {
        const char *layout;
        int result;
        const char *out;
        bool new_image_loads;
    } cases[] = {
        {"mtd3 nand size=0x100000 erase_fail=0x0", 0, "MTD Erase failure: Input/output error\n", true},
        {"mtd3 nand size=0x100000 erase_fail=0x0 markbad=refuse", -14,
         "MTD Erase failure: Input/output error\nfailed to MEMSETBADBLOCK,Input/output error\n", false},
    };
    for (const auto &c : cases) {
        sim_device dev(c.layout);
        env_image old_img = sample_image(); // an earlier save left it in the first block
        // Six bytes with the NUL, written over the start of the first entry, so that the old image
        // differs from the new one.
        memcpy(old_img.bytes + 4, "old=1", 6);
        // The old image needs a valid CRC. Otherwise a load that reads the failed block would give
        // ENV_LOAD_BAD_CRC instead of the old variables.
        uint32_t crc = crc32(0, old_img.bytes + 4, BOOT_ENV_SIZE - 4);
        for (int i = 0; i < 4; i++)
            old_img.bytes[i] = uint8_t(crc >> (8 * i));
        ASSERT_EQ(sim_poke("mtd3", 0, as_string(old_img)), 0);
        env_image img = sample_image();
        io_call s = save("mtd3", &img);
        EXPECT_EQ(s.result, c.result) << c.layout;
        EXPECT_EQ(s.out, c.out);
        EXPECT_EQ(sim_block_is_bad("mtd3", 0), c.new_image_loads) << c.layout;
        // The image is written to the second block in both cases, even where the save then returns
        // -14 because the mark was refused.
        EXPECT_EQ(sim_read("mtd3", 0x20000, BOOT_ENV_SIZE) == as_string(img), true) << "written after the block";
        env_image back;
        EXPECT_EQ(load("mtd3", &back).result, 0);
        // Comparing to a bool keeps a mismatch from printing two 4 KiB strings.
        EXPECT_EQ(as_string(back) == as_string(c.new_image_loads ? img : old_img), true) << c.layout;
        EXPECT_EQ(sim_violations(), std::vector<std::string>{}) << c.layout;
    }
}

// Without bad-block queries the load takes every block as good; the save,
// which must not write into a bad block, fails.
TEST(EnvFlash, NandWithoutBadBlockQueries)
{
    sim_device dev("mtd3 nand size=0x100000 badblock_query=unsupported");
    env_image img = sample_image();
    // The CRC is stamped by hand and the image poked into place, because the save that normally
    // does both cannot succeed on this layout.
    uint32_t crc = crc32(0, img.bytes + 4, BOOT_ENV_SIZE - 4);
    for (int i = 0; i < 4; i++)
        img.bytes[i] = uint8_t(crc >> (8 * i));
    ASSERT_EQ(sim_poke("mtd3", 0, as_string(img)), 0);
    env_image back;
    io_call l = load("mtd3", &back);
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.out, "");
    EXPECT_EQ(as_string(back), as_string(img));
    io_call s = save("mtd3", &back);
    EXPECT_EQ(s.result, -14);
    EXPECT_EQ(s.out, "failed to MEMGETBADBLOCK,Operation not supported\n");
}

TEST(EnvFlash, BlankOrDamagedImageLoadsEmptyAndSaysSo)
{
    sim_device dev("mtd3 nor size=0x40000 erasesize=0x10000");
    env_image img;
    io_call blank = load("mtd3", &img);
    EXPECT_EQ(blank.result, ENV_LOAD_BAD_CRC);
    EXPECT_EQ(blank.out.rfind("failed to crc,clear all,", 0), 0u) << blank.out;
    // Only the data area is cleared. The CRC word keeps the erased bytes that were read from
    // flash.
    EXPECT_EQ(as_string(img), erased(4) + std::string(BOOT_ENV_SIZE - 4, '\0'));

    env_image good = sample_image();
    ASSERT_EQ(save("mtd3", &good).result, 0);
    // Offset 20 is the second letter of "fwup_bk", so the data no longer fits the CRC while the
    // CRC word itself stays intact.
    ASSERT_EQ(sim_poke("mtd3", 20, "x"), 0); // NOR can still clear bits there
    io_call damaged = load("mtd3", &img);
    EXPECT_EQ(damaged.result, ENV_LOAD_BAD_CRC);
    EXPECT_EQ(damaged.out.rfind("failed to crc,clear all,", 0), 0u) << damaged.out;
    EXPECT_EQ(as_string(img), as_string(good).substr(0, 4) + std::string(BOOT_ENV_SIZE - 4, '\0'))
        << "the CRC word stays as read";
}

TEST(EnvFlash, UnsupportedKernelTypeIsRefused)
{
    sim_device dev("mtd3 nor size=0x40000 type=7");
    env_image img = sample_image();
    io_call s = save("mtd3", &img);
    EXPECT_EQ(s.result, -14);
    EXPECT_EQ(s.out, "unsupported flash:7\n");
    io_call l = load("mtd3", &img);
    EXPECT_EQ(l.result, -14);
    EXPECT_EQ(l.out, "unsupported flash:7\n");
    // The type is refused before anything is written, so the start of the partition is still
    // erased.
    EXPECT_EQ(sim_read("mtd3", 0, 0x1000), erased(0x1000));
}

TEST(EnvFlash, PartitionSmallerThanTheImageFails)
{
    // The partition holds 2048 bytes, half of the image. As RAM is not erased, the write itself is
    // the step that fails.
    sim_device dev("mtd3 ram size=0x800 erasesize=0x800");
    env_image img = sample_image();
    io_call s = save("mtd3", &img);
    EXPECT_EQ(s.result, -14);
    EXPECT_EQ(s.out.rfind("failed to nor/dataflash write,4096,", 0), 0u) << s.out;
    io_call l = load("mtd3", &img);
    EXPECT_EQ(l.result, -14);
    EXPECT_EQ(l.out.rfind("failed to nor/dataflash read,", 0), 0u) << l.out;
}

TEST(EnvFlash, NonMtdDescriptorIsRefused)
{
    temp_dir dir;
    // The file is as long as an image, so a plain read would succeed. The refusal has to come from
    // the query for MTD information, which a regular file does not support.
    write_file(dir.file("plain"), std::string(BOOT_ENV_SIZE, 'x'));
    plat_fd file(plat_open(dir.file("plain").c_str(), O_RDWR));
    env_image img = sample_image();
    std::string out = output_of([&] {
        EXPECT_EQ(env_flash_save(file.get(), img.bytes), -14);
        EXPECT_EQ(env_flash_load(file.get(), img.bytes), -14);
    });
    // The first message ends without a newline, so the second follows it directly in the captured
    // text.
    EXPECT_EQ(out, "failed to info mtd,Inappropriate ioctl for device"
                   "ioctl MEMGETINFO failed,Inappropriate ioctl for device\n");
}
