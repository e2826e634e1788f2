// MTD partitions larger than the part of a backing file the emulator keeps
// mapped at a time: every byte lands where it was written, and programs
// AND with what is there, wherever the accesses jump.
#include "sim_fixture.h"

namespace {

struct large_mtd : sim_device {
    static constexpr uint32_t MiB = 0x100000;
};

TEST_F(large_mtd, nor_bytes_land_anywhere_and_programs_see_them)
{
    make("mtd3 nor size=5M erasesize=0x10000\n");
    plat_fd fd(open_dev("/dev/mtd3"));
    const uint32_t across = 2 * MiB - 16, end = 5 * MiB - 16;
    ASSERT_EQ(write_at(fd.get(), across, bytes(32, 'a')), 32);
    ASSERT_EQ(write_at(fd.get(), end, bytes(16, 'b')), 16);
    ASSERT_EQ(write_at(fd.get(), 0x10, bytes(16, 'c')), 16);
    // 'a' is 0x61: 0x0f asks for 0x0e over zeros, and the cells keep 0x01
    ASSERT_EQ(write_at(fd.get(), across, bytes(32, '\x0f')), 32);
    EXPECT_EQ(sim_read("mtd3", across, 32), bytes(32, '\x01'));
    EXPECT_EQ(sim_read("mtd3", end, 16), bytes(16, 'b'));
    EXPECT_EQ(sim_read("mtd3", 0x10, 16), bytes(16, 'c'));
    EXPECT_EQ(sim_violations(), std::vector<std::string>{"violation mtd3 program raises bits 0x1ffff0"});

    ASSERT_EQ(erase(fd.get(), 2 * MiB - 0x10000, 0x20000), 0); // the two blocks around 2 MiB
    EXPECT_EQ(sim_read("mtd3", 2 * MiB - 0x10000, 0x20000), bytes(0x20000, '\xff'));
    EXPECT_EQ(sim_read("mtd3", end, 16), bytes(16, 'b'));
    EXPECT_EQ(sim_read("mtd3", 0x10, 16), bytes(16, 'c'));
}

// 68 MiB of NAND: its OOB file is longer than 2 MiB too. A MEMWRITE of two
// pages across 64 MiB has OOB bytes on both sides of 2 MiB of that file.
TEST_F(large_mtd, nand_pages_and_oob_land_anywhere)
{
    make("mtd4 nand size=68M\n");
    plat_fd fd(open_dev("/dev/mtd4"));
    const uint32_t across = 64 * MiB - 2048, last = 68 * MiB - 2048;
    std::string data = bytes(2048, 'm') + bytes(2048, 'n'), oob = bytes(64, 'q') + bytes(64, 'r');
    ASSERT_EQ(memwrite(fd.get(), across, data, oob), 0);
    ASSERT_EQ(write_oob(fd.get(), last, bytes(64, 'o')), 0);
    ASSERT_EQ(write_at(fd.get(), 0, bytes(2048, 'p')), 2048);
    std::string read_back(64, '\0');
    mtd_oob_buf b{across + 2048, 64, reinterpret_cast<unsigned char *>(read_back.data())};
    ASSERT_EQ(plat_ioctl(fd.get(), MEMREADOOB, &b), 0);
    EXPECT_EQ(read_back, bytes(64, 'r'));
    EXPECT_TRUE(sim_read("mtd4", across, 4096) == data);
    EXPECT_EQ(sim_read_oob("mtd4", across, 2), oob);
    EXPECT_EQ(sim_read_oob("mtd4", last), bytes(64, 'o'));

    ASSERT_EQ(erase(fd.get(), 64 * MiB - 0x20000, 0x20000), 0); // the block below 64 MiB
    long long last_block = 68 * MiB - 0x20000;
    ASSERT_EQ(plat_ioctl(fd.get(), MEMSETBADBLOCK, &last_block), 0);
    EXPECT_TRUE(sim_read("mtd4", across, 4096) == bytes(2048, '\xff') + bytes(2048, 'n'));
    EXPECT_EQ(sim_read_oob("mtd4", across, 2), bytes(64, '\xff') + bytes(64, 'r'));
    EXPECT_EQ(sim_read_oob("mtd4", last_block, 2), std::string(1, '\0') + bytes(63, '\xff') +
                                                       std::string(1, '\0') + bytes(63, '\xff'));
    EXPECT_EQ(sim_read_oob("mtd4", last), bytes(64, 'o'));
    EXPECT_TRUE(sim_read("mtd4", 0, 2048) == bytes(2048, 'p'));
    EXPECT_EQ(sim_violations(), std::vector<std::string>{});
}

} // namespace
