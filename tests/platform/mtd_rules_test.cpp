// The flash rules of the emulated MTD partitions, through the platform calls.
#include "sim_fixture.h"


namespace {

struct mtd_rules : sim_device {
    void SetUp() override { make(mtd_layout); }
};

TEST_F(mtd_rules, fresh_partitions_read_erased)
{
    plat_fd fd(open_dev("/dev/mtd4"));
    ASSERT_GE(fd.get(), 0);
    std::string page(2048, '\0');
    ASSERT_EQ(plat_read(fd.get(), page.data(), page.size()), 2048);
    EXPECT_EQ(page, bytes(2048, '\xff'));
    std::string oob = bytes(512 * 64, '\xff');
    for (uint32_t page : {128, 129, 192, 193}) // first two pages of the factory bad blocks
        oob[page * 64] = '\0';
    EXPECT_TRUE(sim_read_oob("mtd4", 0, 512) == oob);
    EXPECT_EQ(sim_read("mtd3", 0, 0x40000), bytes(0x40000, '\xff'));
}

struct info_case {
    const char *path;
    int type;
    uint32_t size, erasesize, writesize, oobsize;
};

TEST_F(mtd_rules, memgetinfo_reports_the_layout)
{
    const info_case cases[] = {
        {"/dev/mtd3", 3, 0x40000, 0x10000, 1, 0},
        {"/dev/mtd4", 4, 0x100000, 0x20000, 2048, 64},
        {"/dev/mtd9", 6, 0x20000, 0x1000, 1, 0},
        {"/dev/mtd7", 8, 0x10000, 0x1000, 1, 0},
        {"/dev/mtd8", 7, 0x20000, 0x10000, 1, 0}, // nor with type=7
    };
    for (const info_case &c : cases) {
        SCOPED_TRACE(c.path);
        plat_fd fd(open_dev(c.path));
        ASSERT_GE(fd.get(), 0);
        mtd_info_user info{};
        ASSERT_EQ(plat_ioctl(fd.get(), MEMGETINFO, &info), 0);
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.size, c.size);
        EXPECT_EQ(info.erasesize, c.erasesize);
        EXPECT_EQ(info.writesize, c.writesize);
        EXPECT_EQ(info.oobsize, c.oobsize);
    }
}

TEST_F(mtd_rules, nor_programming_only_clears_bits)
{
    plat_fd fd(open_dev("/dev/mtd3"));
    ASSERT_EQ(write_at(fd.get(), 0x10, "\x0f"), 1);
    ASSERT_EQ(write_at(fd.get(), 0x10, "\x0f"), 1); // the same bits again: nothing to raise
    EXPECT_TRUE(sim_violations().empty());
    ASSERT_EQ(write_at(fd.get(), 0x10, "\xf0"), 1);
    EXPECT_EQ(sim_read("mtd3", 0x10, 1), std::string(1, '\0'));
    EXPECT_EQ(sim_violations(), std::vector<std::string>{"violation mtd3 program raises bits 0x10"});
}

TEST_F(mtd_rules, ram_overwrites_without_erase)
{
    plat_fd fd(open_dev("/dev/mtd7"));
    ASSERT_EQ(write_at(fd.get(), 0, "\x0f\x0f"), 2);
    ASSERT_EQ(write_at(fd.get(), 0, "\xf0\xf0"), 2);
    EXPECT_EQ(sim_read("mtd7", 0, 2), "\xf0\xf0");
    EXPECT_TRUE(sim_violations().empty());
}

TEST_F(mtd_rules, nand_page_data_is_programmed_once_between_erases)
{
    plat_fd fd(open_dev("/dev/mtd4"));
    ASSERT_EQ(write_at(fd.get(), 0x800, bytes(2048, 'a')), 2048);
    errno = 0;
    EXPECT_EQ(write_at(fd.get(), 0x800, bytes(2048, '\xff')), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(sim_violations(), std::vector<std::string>{"violation mtd4 page programmed twice 0x800"});
    // a write of several pages is refused whole when one of them was programmed
    EXPECT_EQ(write_at(fd.get(), 0, bytes(4096, 'b')), -1);
    EXPECT_EQ(sim_read("mtd4", 0, 1), "\xff");

    ASSERT_EQ(erase(fd.get(), 0, 0x20000), 0);
    EXPECT_EQ(sim_read("mtd4", 0x800, 2048), bytes(2048, '\xff'));
    EXPECT_EQ(write_at(fd.get(), 0x800, bytes(2048, 'c')), 2048);
    EXPECT_EQ(sim_read("mtd4", 0x800, 2048), bytes(2048, 'c'));
}

TEST_F(mtd_rules, nand_writes_are_whole_pages)
{
    struct { uint64_t offset; size_t length; } cases[] = {{100, 2048}, {0, 100}, {0x800, 2049}, {0x1000, 4095}};
    plat_fd fd(open_dev("/dev/mtd4"));
    for (auto c : cases) {
        SCOPED_TRACE(c.offset);
        errno = 0;
        EXPECT_EQ(write_at(fd.get(), c.offset, bytes(c.length, 'x')), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(sim_read("mtd4", 0, 0x2000), bytes(0x2000, '\xff'));
    EXPECT_EQ(sim_violations().size(), 4u);
}

TEST_F(mtd_rules, bad_blocks_are_never_written_or_erased)
{
    plat_fd fd(open_dev("/dev/mtd4"));
    EXPECT_EQ(is_bad(fd.get(), 0x40000), 1);
    EXPECT_EQ(is_bad(fd.get(), 0x40800), 1); // any offset inside the block
    EXPECT_EQ(is_bad(fd.get(), 0x20000), 0);
    errno = 0;
    EXPECT_EQ(write_at(fd.get(), 0x40000, bytes(2048, 'a')), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(write_oob(fd.get(), 0x60800, bytes(64, 'o')), -1);
    EXPECT_EQ(errno, EIO);
    // an erase across a good and a bad block erases the good one, then fails
    ASSERT_EQ(write_at(fd.get(), 0x20000, bytes(2048, 'a')), 2048);
    EXPECT_EQ(erase(fd.get(), 0x20000, 0x40000), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(sim_read("mtd4", 0x20000, 1), "\xff");
    EXPECT_EQ(sim_violations(), (std::vector<std::string>{
                                    "violation mtd4 write into bad block 0x40000",
                                    "violation mtd4 oob write into bad block 0x60000",
                                    "violation mtd4 erase of bad block 0x40000",
                                }));
}

TEST_F(mtd_rules, oob_lives_in_its_side_file_and_is_programmed_once)
{
    plat_fd fd(open_dev("/dev/mtd4"));
    std::string oob(64, '\xff');
    oob.replace(2, 4, "OOB!");
    ASSERT_EQ(write_oob(fd.get(), 0x1000, oob), 0);
    EXPECT_EQ(sim_read_oob("mtd4", 0x1000), oob);
    EXPECT_EQ(sim_read_oob("mtd4", 0x800), bytes(64, '\xff'));
    EXPECT_EQ(sim_read("mtd4", 0x1000, 2048), bytes(2048, '\xff')); // data untouched
    // the page's data may still be programmed once
    EXPECT_EQ(write_at(fd.get(), 0x1000, bytes(2048, 'd')), 2048);

    errno = 0;
    EXPECT_EQ(write_oob(fd.get(), 0x1000, bytes(64, '\xff')), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(write_oob(fd.get(), 0x1800, bytes(65, 'o')), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(sim_violations(), std::vector<std::string>{"violation mtd4 oob programmed twice 0x1000"});

    ASSERT_EQ(erase(fd.get(), 0, 0x20000), 0);
    EXPECT_EQ(sim_read_oob("mtd4", 0x1000), bytes(64, '\xff'));
    EXPECT_EQ(write_oob(fd.get(), 0x1000, oob), 0);
}

TEST_F(mtd_rules, oobsel_gives_the_free_table)
{
    plat_fd nand(open_dev("/dev/mtd4"));
    nand_oobinfo sel{};
    ASSERT_EQ(plat_ioctl(nand.get(), MEMGETOOBSEL, &sel), 0);
    EXPECT_EQ(sel.oobfree[0][0], 2u);
    EXPECT_EQ(sel.oobfree[0][1], 38u);
    EXPECT_EQ(sel.oobfree[1][1], 0u);

    plat_fd nand2(open_dev("/dev/mtd5"));
    ASSERT_EQ(plat_ioctl(nand2.get(), MEMGETOOBSEL, &sel), 0);
    EXPECT_EQ(sel.oobfree[0][0], 0u);
    EXPECT_EQ(sel.oobfree[0][1], 4u);
    EXPECT_EQ(sel.oobfree[1][0], 6u);
    EXPECT_EQ(sel.oobfree[1][1], 2u);

    plat_fd nor(open_dev("/dev/mtd3"));
    EXPECT_EQ(plat_ioctl(nor.get(), MEMGETOOBSEL, &sel), -1);
    EXPECT_EQ(write_oob(nor.get(), 0, "x"), -1);
}

TEST_F(mtd_rules, erase_takes_aligned_ranges_and_may_span_the_partition)
{
    plat_fd fd(open_dev("/dev/mtd3"));
    ASSERT_EQ(write_at(fd.get(), 0x0, bytes(16, '\0')), 16);
    ASSERT_EQ(write_at(fd.get(), 0x3fff0, bytes(16, '\0')), 16);
    struct { uint32_t start, length; } refused[] = {
        {0x100, 0x10000}, {0, 0x8000}, {0x30000, 0x20000}, {0x40000, 0x10000}};
    for (auto r : refused) {
        SCOPED_TRACE(r.start);
        errno = 0;
        EXPECT_EQ(erase(fd.get(), r.start, r.length), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(sim_read("mtd3", 0, 1), std::string(1, '\0'));
    ASSERT_EQ(erase(fd.get(), 0, 0x40000), 0);
    EXPECT_EQ(sim_read("mtd3", 0, 0x40000), bytes(0x40000, '\xff'));
}

TEST_F(mtd_rules, reads_writes_and_seeks_end_at_the_partition_end)
{
    plat_fd fd(open_dev("/dev/mtd3"));
    EXPECT_EQ(plat_lseek(fd.get(), 0, SEEK_END), 0x40000);
    errno = 0;
    EXPECT_EQ(plat_lseek(fd.get(), 0x40001, SEEK_SET), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(plat_lseek(fd.get(), -1, SEEK_SET), -1);
    EXPECT_EQ(write_at(fd.get(), 0x3fffe, "abcd"), 2);
    char buf[8];
    EXPECT_EQ(plat_read(fd.get(), buf, sizeof buf), 0);
    errno = 0;
    EXPECT_EQ(plat_write(fd.get(), "z", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    ASSERT_EQ(plat_lseek(fd.get(), 0x3fffc, SEEK_SET), 0x3fffc);
    EXPECT_EQ(plat_read(fd.get(), buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "\xff\xff" "ab");
}

TEST_F(mtd_rules, access_mode_and_foreign_requests_are_refused)
{
    plat_fd ro(open_dev("/dev/mtd3", O_RDONLY));
    ASSERT_GE(ro.get(), 0);
    errno = 0;
    EXPECT_EQ(plat_write(ro.get(), "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(erase(ro.get(), 0, 0x10000), -1);
    EXPECT_EQ(errno, EPERM);
    uint64_t size = 0;
    EXPECT_EQ(plat_ioctl(ro.get(), BLKGETSIZE64, &size), -1);
    EXPECT_EQ(errno, ENOTTY);
}

TEST_F(mtd_rules, state_survives_reopening)
{
    {
        plat_fd fd(open_dev("/dev/mtd4"));
        ASSERT_EQ(write_at(fd.get(), 0, bytes(2048, 'a')), 2048);
    }
    plat_fd fd(open_dev("/dev/mtd4"));
    EXPECT_EQ(write_at(fd.get(), 0, bytes(2048, 'a')), -1);
    EXPECT_EQ(sim_violations().size(), 1u);
}

} // namespace
