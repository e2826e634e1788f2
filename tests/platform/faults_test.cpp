// Injected faults of the layout: each fires where it is placed, and only there.
#include "sim_fixture.h"

#include <sstream>

namespace {

struct faults : sim_device {};

TEST_F(faults, erase_fail_fails_that_block_only)
{
    make("mtd3 nor size=0x40000 erasesize=0x10000 erase_fail=0x10000\n");
    plat_fd fd(open_dev("/dev/mtd3"));
    // Zeros first: on a fresh block, which reads 0xff, a refused erase would look the same as a
    // finished one.
    ASSERT_EQ(write_at(fd.get(), 0x10000, bytes(4, '\0')), 4);
    errno = 0;
    EXPECT_EQ(erase(fd.get(), 0x10000, 0x10000), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(sim_read("mtd3", 0x10000, 4), bytes(4, '\0'));
    // The next block, 0x20000, erases normally and adds no event.
    EXPECT_EQ(erase(fd.get(), 0x20000, 0x10000), 0);
    EXPECT_EQ(sim_events(), std::vector<std::string>{"fault mtd3 erase_fail 0x10000"});
}

TEST_F(faults, write_fail_fails_writes_that_touch_the_offset)
{
    // A write fails when its range covers the offset: three bytes from 0x1000 end at 0x1002 and
    // pass, four reach 0x1003 and fail, and a write from 0x1004 is clear of it. On NAND the same
    // holds for the 2048-byte page at 0x20800 between its two neighbours.
    make("mtd3 nor size=0x40000 write_fail=0x1003\n"
         "mtd4 nand size=0x100000 write_fail=0x20800\n"
         "mmcblk0p1 emmc size=0x100000 write_fail=0x400\n");
    struct { const char *path; uint64_t offset; size_t length; bool fails; } cases[] = {
        {"/dev/mtd3", 0x1000, 3, false},
        {"/dev/mtd3", 0x1000, 4, true},
        {"/dev/mtd3", 0x1004, 4, false},
        {"/dev/mtd4", 0x20000, 2048, false},
        {"/dev/mtd4", 0x20800, 2048, true},
        {"/dev/mtd4", 0x21000, 2048, false},
        {"/dev/block/mmcblk0p1", 0x200, 512, false},
        {"/dev/block/mmcblk0p1", 0x400, 512, true},
    };
    for (auto c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.offset));
        plat_fd fd(open_dev(c.path));
        errno = 0;
        ssize_t n = write_at(fd.get(), c.offset, bytes(c.length, 'w'));
        EXPECT_EQ(n, c.fails ? -1 : ssize_t(c.length));
        EXPECT_EQ(errno, c.fails ? EIO : 0);
    }
    // 0x1003 keeps its erased 0xff between the two writes that passed. An injected failure is no
    // violation of the flash rules, so that list stays empty.
    EXPECT_EQ(sim_read("mtd3", 0x1000, 8), "www\xff" "wwww");
    EXPECT_TRUE(sim_violations().empty());
}

TEST_F(faults, dirty_block_keeps_a_zero_word_after_erase)
{
    // The offset is rounded down to its 4-byte word: 0x10006 becomes 0x10004, byte 4 of the second
    // block. The erase still returns 0, so its result does not reveal the word.
    make("mtd3 nor size=0x40000 erasesize=0x10000 dirty=0x10006\n");
    plat_fd fd(open_dev("/dev/mtd3"));
    ASSERT_EQ(erase(fd.get(), 0, 0x40000), 0);
    std::string block = sim_read("mtd3", 0x10000, 0x10000);
    std::string expected = bytes(0x10000, '\xff');
    expected.replace(4, 4, bytes(4, '\0'));
    EXPECT_EQ(block, expected);
    EXPECT_EQ(sim_read("mtd3", 0, 0x10000), bytes(0x10000, '\xff'));
    EXPECT_EQ(sim_events(), std::vector<std::string>{"fault mtd3 dirty 0x10004"});
}

TEST_F(faults, bad_on_erase_turns_the_block_bad_for_good)
{
    make("mtd4 nand size=0x100000 bad_on_erase=0x20000\n");
    {
        plat_fd fd(open_dev("/dev/mtd4"));
        EXPECT_EQ(is_bad(fd.get(), 0x20000), 0);
        // The erase that turns the block bad reports success; the next query is what tells.
        EXPECT_EQ(erase(fd.get(), 0x20000, 0x20000), 0);
        EXPECT_EQ(is_bad(fd.get(), 0x20000), 1);
    }
    EXPECT_TRUE(sim_block_is_bad("mtd4", 0x20000));
    EXPECT_FALSE(sim_block_is_bad("mtd4", 0x40000));
    // A new handle finds the block bad as well, so the state belongs to the partition and not to
    // the open descriptor.
    plat_fd fd(open_dev("/dev/mtd4"));
    EXPECT_EQ(is_bad(fd.get(), 0x20000), 1);
    EXPECT_EQ(write_at(fd.get(), 0x20000, bytes(2048, 'a')), -1);
    EXPECT_EQ(erase(fd.get(), 0x20000, 0x20000), -1);
    EXPECT_EQ(sim_violations(), (std::vector<std::string>{
                                    "violation mtd4 write into bad block 0x20000",
                                    "violation mtd4 erase of bad block 0x20000",
                                }));
}

TEST_F(faults, unsupported_bad_block_query)
{
    make("mtd3 nor size=0x40000 badblock_query=unsupported\n"
         "mtd4 nor size=0x40000\n");
    plat_fd unsupported(open_dev("/dev/mtd3"));
    errno = 0;
    // EOPNOTSUPP means the question cannot be answered; mtd4, without the option, answers 0 for a
    // good block.
    EXPECT_EQ(is_bad(unsupported.get(), 0), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    plat_fd plain(open_dev("/dev/mtd4"));
    EXPECT_EQ(is_bad(plain.get(), 0), 0);
    EXPECT_EQ(is_bad(plain.get(), 0x40000), -1); // beyond the end
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(faults, readonly_emmc_refuses_to_become_writable)
{
    make("mmcblk0p1 emmc size=0x100000 readonly=1\n");
    plat_fd fd(open_dev("/dev/block/mmcblk0p1"));
    int ro = 0;
    errno = 0;
    // Clearing the read-only flag fails with EACCES, and a write tried regardless fails with
    // EPERM, so the two refusals can be told apart.
    EXPECT_EQ(plat_ioctl(fd.get(), BLKROSET, &ro), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(write_at(fd.get(), 0, bytes(512, 'w')), -1);
    EXPECT_EQ(errno, EPERM);
}

} // namespace

// corrupt=OFF: a write over OFF reports success and stores that byte with
// one bit flipped, on every kind; writes elsewhere are untouched.
TEST(silent_corruption, flips_one_bit_of_the_byte_at_the_offset)
{
    // A plain TEST has no fixture to set up a layout, so it makes its own folder and partitions
    // and borrows the static write_at.
    temp_dir dir;
    ASSERT_EQ(sim_create(dir.path, "mtd3 nor size=0x40000 corrupt=0x1005\n"
                                   "mtd4 nand size=0x100000 corrupt=0x805\n"
                                   "mmcblk0p1 emmc size=0x100000 corrupt=0x205\n"), 0);
    struct { const char *path, *part; uint64_t at, corrupt; size_t len; } cases[] = {
        {"/dev/mtd3", "mtd3", 0x1000, 0x1005, 16},
        {"/dev/mtd4", "mtd4", 0x800, 0x805, 2048},
        {"/dev/block/mmcblk0p1", "mmcblk0p1", 0x200, 0x205, 512},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        sim_clear_events();
        plat_fd fd(plat_open(c.path, O_RDWR));
        std::string data(c.len, 'A'); // 0x41: bit 0 set
        ASSERT_EQ(sim_device::write_at(fd.get(), c.at, data), ssize_t(c.len));
        std::string expected = data;
        // The index is the distance into the write, 0x1005 - 0x1000 = 5 on mtd3; clearing bit 0
        // turns 0x41 into 0x40.
        expected[c.corrupt - c.at] = '@'; // 0x40
        EXPECT_EQ(sim_read(c.part, c.at, c.len), expected);
        EXPECT_EQ(sim_events(), std::vector<std::string>{std::string("fault ") + c.part + " corrupt 0x" +
                                                         (std::ostringstream() << std::hex << c.corrupt).str()});
        // The following write starts past the placed offset, at 0x1010 on mtd3, and is stored
        // intact.
        ASSERT_EQ(sim_device::write_at(fd.get(), c.at + c.len, data), ssize_t(c.len));
        EXPECT_EQ(sim_read(c.part, c.at + c.len, c.len), data);
    }
    EXPECT_TRUE(sim_violations().empty());
    sim_use_root("");
}
