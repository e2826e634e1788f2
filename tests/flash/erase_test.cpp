#include "flash/flash.h"
#include "flash/sim_device.h"

namespace {

// 0x100000 / 0x20000 gives eight blocks. The two bad ones are neighbours, at indexes 2 and 3, so
// the walk has to skip twice in a row.
const char NAND_TWO_BAD[] =
    "mtd4 nand size=0x100000 erasesize=0x20000 writesize=2048 oobsize=64 bad=0x40000,0x60000";
const char NOR[] = "mtd3 nor size=0x40000 erasesize=0x10000 writesize=1";

// Fills every erase block with data, so that an erase shows.
void fill_blocks(const std::string &part, uint32_t size, uint32_t erasesize)
{
    // The block index seeds the pattern, so blocks differ from each other, and no pattern byte
    // exceeds 250, so a filled block can't pass for an erased one. A failed ASSERT here leaves
    // only this helper; the calling test runs on.
    for (uint32_t at = 0; at < size; at += erasesize)
        ASSERT_EQ(sim_poke(part, at, pattern(erasesize, at / erasesize)), 0);
}

bool block_erased(const std::string &part, uint32_t at, uint32_t erasesize)
{
    return sim_read(part, at, erasesize) == erased(erasesize);
}

// The erase starts at offset 0, and *out is replaced on each call, so one string can serve several
// erases in a test.
int erase_all(const std::string &part, uint32_t end, int verbose, std::string *out)
{
    plat_fd fd(open_part(part));
    int r = 0;
    *out = output_of([&] { r = mtd_erase(fd.get(), 0, end, verbose); });
    return r;
}

} // namespace

TEST(MtdErase, NandStepsOverBadBlocksQuietly)
{
    sim_device dev(NAND_TWO_BAD);
    fill_blocks("mtd4", 0x100000, 0x20000);
    std::string out;
    EXPECT_EQ(erase_all("mtd4", 0x100000, 0, &out), 0);
    EXPECT_EQ(out, "");
    for (uint32_t at = 0; at < 0x100000; at += 0x20000) {
        // Bad blocks must still hold their fill pattern, which shows that they were skipped and
        // not merely left unreported.
        bool bad = at == 0x40000 || at == 0x60000;
        EXPECT_EQ(block_erased("mtd4", at, 0x20000), !bad) << std::hex << at;
    }
    EXPECT_EQ(sim_violations(), std::vector<std::string>{});
}

TEST(MtdErase, VerboseShowsProgressOfThePartitionAndSkippedBlocks)
{
    sim_device dev(NAND_TWO_BAD);
    std::string out;
    EXPECT_EQ(erase_all("mtd4", 0x100000, 1, &out), 0);
    // The percentage is the block's start offset over the partition size, rounded down: 0x20000 of
    // 0x100000 is 12.5 and prints as 12. Skipped blocks get no progress text, so the figure jumps
    // from 12 to 50. Progress texts start with a carriage return and carry no newline; one newline
    // ends the walk.
    EXPECT_EQ(out, "\rErasing 128 Kibyte @ 0 --  0 % complete."
                   "\rErasing 128 Kibyte @ 20000 -- 12 % complete."
                   "Skipping bad block at 0x00040000\n"
                   "Skipping bad block at 0x00060000\n"
                   "\rErasing 128 Kibyte @ 80000 -- 50 % complete."
                   "\rErasing 128 Kibyte @ a0000 -- 62 % complete."
                   "\rErasing 128 Kibyte @ c0000 -- 75 % complete."
                   "\rErasing 128 Kibyte @ e0000 -- 87 % complete."
                   "\n");
}

// offset * 100 passes 2^32 beyond 42 MiB: the percentage stays right.
TEST(MtdErase, PercentageOfALargePartition)
{
    // The last two blocks are the ones that matter. 0x3000000 * 100 is 5033164800, which would
    // wrap to 738197504 in 32 bits and print 11 instead of 75.
    sim_device dev("mtd4 nand size=0x4000000 erasesize=0x800000");
    std::string out;
    EXPECT_EQ(erase_all("mtd4", 0x4000000, 1, &out), 0);
    EXPECT_EQ(out, "\rErasing 8192 Kibyte @ 0 --  0 % complete."
                   "\rErasing 8192 Kibyte @ 800000 -- 12 % complete."
                   "\rErasing 8192 Kibyte @ 1000000 -- 25 % complete."
                   "\rErasing 8192 Kibyte @ 1800000 -- 37 % complete."
                   "\rErasing 8192 Kibyte @ 2000000 -- 50 % complete."
                   "\rErasing 8192 Kibyte @ 2800000 -- 62 % complete."
                   "\rErasing 8192 Kibyte @ 3000000 -- 75 % complete."
                   "\rErasing 8192 Kibyte @ 3800000 -- 87 % complete."
                   "\n");
}

TEST(MtdErase, RangeIsCutAtThePartitionEnd)
{
    sim_device dev(NOR);
    fill_blocks("mtd3", 0x40000, 0x10000);
    std::string out;
    // This end is far past the partition and no multiple of the erase size, yet the call succeeds
    // and all four blocks are erased.
    EXPECT_EQ(erase_all("mtd3", 0xffffffff, 0, &out), 0);
    EXPECT_EQ(sim_read("mtd3", 0, 0x40000), erased(0x40000));
    // An end of 0 leaves no block to visit. That is still a success, and the verbose output
    // shrinks to the closing newline.
    EXPECT_EQ(erase_all("mtd3", 0, 1, &out), 0);
    EXPECT_EQ(out, "\n");
}

TEST(MtdErase, NorBlockLeftDirtyStopsTheErase)
{
    sim_device dev("mtd3 nor size=0x40000 erasesize=0x10000 writesize=1 dirty=0x20006");
    sim_add_keypad();
    fill_blocks("mtd3", 0x40000, 0x10000);
    std::string out;
    EXPECT_EQ(erase_all("mtd3", 0x40000, 0, &out), -1);
    // The report names the start of the aligned 4-byte word, not the dirty byte itself: 0x20006
    // lies in the word at 0x20004.
    EXPECT_EQ(out, "Newly-erased block contained word 0x0 at offset 0x00020004\n");
    EXPECT_TRUE(block_erased("mtd3", 0x10000, 0x10000));
    EXPECT_FALSE(block_erased("mtd3", 0x30000, 0x10000)) << "the erase went on past the dirty block";
}

// The check reads a block in runs of words: a word left dirty is named at
// its own offset wherever it lies, at a run's edge, inside one, or last in
// a block whose size is no whole number of runs.
TEST(MtdErase, DirtyWordIsNamedAtItsOffset)
{
    struct dirty_case {
        uint32_t erasesize, dirty;
        const char *line;
    } cases[] = {
        {0x10000, 0x100fc, "Newly-erased block contained word 0x0 at offset 0x000100fc\n"},
        {0x10000, 0x10100, "Newly-erased block contained word 0x0 at offset 0x00010100\n"},
        {0x10000, 0x1ff7a, "Newly-erased block contained word 0x0 at offset 0x0001ff78\n"},
        {0x10000, 0x1fffc, "Newly-erased block contained word 0x0 at offset 0x0001fffc\n"},
        {0x1050, 0x1048, "Newly-erased block contained word 0x0 at offset 0x00001048\n"},
    };
    for (const dirty_case &c : cases) {
        SCOPED_TRACE(c.line);
        char layout[128];
        snprintf(layout, sizeof layout, "mtd3 nor size=0x%x erasesize=0x%x writesize=1 dirty=0x%x",
                 4 * c.erasesize, c.erasesize, c.dirty);
        sim_device dev(layout);
        std::string out;
        EXPECT_EQ(erase_all("mtd3", 4 * c.erasesize, 0, &out), -1);
        EXPECT_EQ(out, c.line);
    }
}

struct led_case {
    std::vector<std::string> files;  // control files present
    std::vector<std::string> events; // what the keypad driver received
};

TEST(MtdErase, DirtyBlockRaisesTheLedAlarmWithFallback)
{
    // With both files present only led_flick is written; led is used when led_flick is absent.
    // With neither, nothing is written and the erase returns and prints the same.
    const led_case cases[] = {
        {{"led_flick", "led"}, {"write /proc/keypad/led_flick 0xffffffff 500 500"}},
        {{"led"}, {"write /proc/keypad/led 0 -1 0xffffffff"}},
        {{}, {}},
    };
    for (const auto &c : cases) {
        sim_device dev("mtd3 nor size=0x40000 erasesize=0x10000 writesize=1 dirty=0x0");
        for (const auto &name : c.files)
            ASSERT_EQ(sim_put_file("proc/keypad/" + name, ""), 0);
        // Drops the events recorded during setup, so that the list compared below comes from the
        // erase.
        sim_clear_events();
        std::string out;
        EXPECT_EQ(erase_all("mtd3", 0x40000, 0, &out), -1);
        EXPECT_EQ(out, "Newly-erased block contained word 0x0 at offset 0x00000000\n");
        std::vector<std::string> writes;
        for (const auto &e : sim_events())
            if (e.rfind("write ", 0) == 0)
                writes.push_back(e);
        EXPECT_EQ(writes, c.events) << c.files.size() << " control files";
    }
}

TEST(MtdErase, UnsupportedBadBlockQueryStopsNandOnly)
{
    {
        // NOR can do without the query: the erase goes on silently and succeeds.
        sim_device dev("mtd3 nor size=0x40000 erasesize=0x10000 badblock_query=unsupported");
        fill_blocks("mtd3", 0x40000, 0x10000);
        std::string out;
        EXPECT_EQ(erase_all("mtd3", 0x40000, 0, &out), 0);
        EXPECT_EQ(out, "");
        EXPECT_EQ(sim_read("mtd3", 0, 0x40000), erased(0x40000));
    }
    {
        sim_device dev("mtd4 nand size=0x100000 badblock_query=unsupported");
        fill_blocks("mtd4", 0x100000, 0x20000);
        std::string out;
        EXPECT_EQ(erase_all("mtd4", 0x100000, 0, &out), -1);
        EXPECT_EQ(out, "Bad block check not available\n");
        // The first block still holds its pattern, so NAND gave up before its first erase.
        EXPECT_FALSE(block_erased("mtd4", 0, 0x20000));
    }
}

// A block that cannot be erased is reported and the walk goes on, but the
// erase fails as a whole so that nothing is written onto the partition.
TEST(MtdErase, FailedBlockEraseFailsTheCallAfterTheWalk)
{
    sim_device dev("mtd3 nor size=0x40000 erasesize=0x10000 erase_fail=0x10000");
    fill_blocks("mtd3", 0x40000, 0x10000);
    std::string out;
    EXPECT_EQ(erase_all("mtd3", 0x40000, 0, &out), -1);
    // A read-back would have found the old pattern in that block and added a "Newly-erased block"
    // line.
    EXPECT_EQ(out, "MTD Erase failure: Input/output error\n") << "no read-back of the failed block";
    for (uint32_t at : {0x0u, 0x20000u, 0x30000u})
        EXPECT_TRUE(block_erased("mtd3", at, 0x10000)) << std::hex << at;
    EXPECT_FALSE(block_erased("mtd3", 0x10000, 0x10000));
}

TEST(MtdErase, NonMtdDescriptorFails)
{
    temp_dir dir;
    write_file(dir.file("plain"), "x");
    plat_fd file(plat_open(dir.file("plain").c_str(), O_RDWR));
    std::string out = output_of([&] { EXPECT_EQ(mtd_erase(file.get(), 0, 0x1000, 1), -1); });
    EXPECT_EQ(out, "failed to MEMGETINFO mtd Inappropriate ioctl for device\n");
}
