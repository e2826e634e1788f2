// The flash rules of the emulated MTD partitions, through the platform calls.
#include "sim_fixture.h"


namespace {

// Tests that need other options than mtd_layout call make again with a layout of their own.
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
    // A page is 2048 bytes, so the bad block at 0x40000 begins at page 128 and the one at 0x60000
    // at page 192. Byte 0 of a page's 64 OOB bytes is the marker.
    for (uint32_t page : {128, 129, 192, 193}) // first two pages of the factory bad blocks
        oob[page * 64] = '\0';
    EXPECT_TRUE(sim_read_oob("mtd4", 0, 512) == oob);
    EXPECT_EQ(sim_read("mtd3", 0, 0x40000), bytes(0x40000, '\xff'));
}

// One expected MEMGETINFO answer. writesize is the smallest program unit, 1 where single bytes may
// be written, and oobsize is 0 on partitions without spare bytes.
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
    // The cells hold 0x0f, and 0xf0 asks to set the upper four back to 1. The write still returns
    // 1, but stores 0x0f & 0xf0 = 0 and records a violation; the 0x10 in its text is the offset.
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
    // All 0xff would not change a bit, yet it is refused: the rule counts programs of a page and
    // does not look at the data.
    EXPECT_EQ(write_at(fd.get(), 0x800, bytes(2048, '\xff')), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(sim_violations(), std::vector<std::string>{"violation mtd4 page programmed twice 0x800"});
    // a write of several pages is refused whole when one of them was programmed
    EXPECT_EQ(write_at(fd.get(), 0, bytes(4096, 'b')), -1);
    // Page 0 was free and page 1 was not; page 0 still reads erased, so nothing was stored before
    // the refusal.
    EXPECT_EQ(sim_read("mtd4", 0, 1), "\xff");

    ASSERT_EQ(erase(fd.get(), 0, 0x20000), 0);
    EXPECT_EQ(sim_read("mtd4", 0x800, 2048), bytes(2048, '\xff'));
    EXPECT_EQ(write_at(fd.get(), 0x800, bytes(2048, 'c')), 2048);
    EXPECT_EQ(sim_read("mtd4", 0x800, 2048), bytes(2048, 'c'));
}

TEST_F(mtd_rules, nand_writes_are_whole_pages)
{
    // In turn: a start off the page boundary, less than a page, one byte over a page, and one byte
    // short of two pages.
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
    // The range covers the blocks 0x20000 and 0x40000. A failure part-way leaves the earlier block
    // erased, so a caller must not take -1 to mean that nothing changed.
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
    // The text covers bytes 2 to 5 and leaves byte 0 at 0xff, the byte that marks a bad block when
    // zero.
    oob.replace(2, 4, "OOB!");
    ASSERT_EQ(write_oob(fd.get(), 0x1000, oob), 0);
    EXPECT_EQ(sim_read_oob("mtd4", 0x1000), oob);
    EXPECT_EQ(sim_read_oob("mtd4", 0x800), bytes(64, '\xff'));
    EXPECT_EQ(sim_read("mtd4", 0x3000, 2048), bytes(2048, '\xff')); // data untouched
    // the page's data may still be programmed once
    EXPECT_EQ(write_at(fd.get(), 0x1000, bytes(2048, 'd')), 2048);

    errno = 0;
    // OOB bytes follow the once-only rule separately from the data, again without regard to
    // content: 64 bytes of 0xff are refused too.
    EXPECT_EQ(write_oob(fd.get(), 0x1000, bytes(64, '\xff')), -1);
    EXPECT_EQ(errno, EIO);
    // 65 bytes exceed the page's 64. This counts as a malformed request and not as a broken flash
    // rule, so it is absent from the violations below.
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
    // Entries are {offset, length}: bytes 2 to 39 are free, and the 24 ECC bytes fill 40 to 63,
    // which completes the 64.
    EXPECT_EQ(sel.oobfree[0][0], 2u);
    EXPECT_EQ(sel.oobfree[0][1], 38u);
    EXPECT_EQ(sel.oobfree[1][0], 64u) << "closed by {oobsize, 0}, as a 6.1 kernel's table is";
    EXPECT_EQ(sel.oobfree[1][1], 0u);
    EXPECT_EQ(sel.oobfree[2][0], 0u);
    EXPECT_EQ(sel.eccbytes, 24u);
    EXPECT_EQ(sel.eccpos[0], 40u);

    plat_fd nand2(open_dev("/dev/mtd5"));
    ASSERT_EQ(plat_ioctl(nand2.get(), MEMGETOOBSEL, &sel), 0);
    EXPECT_EQ(sel.oobfree[0][0], 0u);
    EXPECT_EQ(sel.oobfree[0][1], 4u);
    EXPECT_EQ(sel.oobfree[1][0], 6u);
    EXPECT_EQ(sel.oobfree[1][1], 2u);

    plat_fd nor(open_dev("/dev/mtd3"));
    errno = 0;
    // NOR has no OOB area, so both the table and an OOB write are refused.
    EXPECT_EQ(plat_ioctl(nor.get(), MEMGETOOBSEL, &sel), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    EXPECT_EQ(write_oob(nor.get(), 0, "x"), -1);
}

// 40 ECC bytes do not fit the record's 32: the kernels refuse the request
// (a 6.1 kernel does, as the kernel machine shows); oobsel=cut cuts the list.
TEST_F(mtd_rules, oobsel_with_more_than_32_ecc_bytes)
{
    make("mtd4 nand size=0x100000 oobfree=2:22 oobsel=cut\n"
         "mtd5 nand size=0x100000 oobfree=2:22\n"
         "mtd6 nand size=0x100000\n");
    struct { const char *path; int result, err; uint32_t eccbytes; } cases[] = {
        {"/dev/mtd4", 0, 0, 32}, {"/dev/mtd5", -1, EINVAL, 0}, {"/dev/mtd6", 0, 0, 24}};
    for (const auto &c : cases) {
        plat_fd fd(open_dev(c.path));
        nand_oobinfo sel{};
        errno = 0;
        EXPECT_EQ(plat_ioctl(fd.get(), MEMGETOOBSEL, &sel), c.result) << c.path;
        EXPECT_EQ(errno, c.err) << c.path;
        EXPECT_EQ(sel.eccbytes, c.eccbytes) << c.path;
    }
}

// MEMWRITE programs data and OOB bytes of a page at once, under the rules of
// both, and can be refused as an older kernel refuses it.
TEST_F(mtd_rules, memwrite_programs_data_and_oob_together)
{
    make("mtd4 nand size=0x100000 bad=0x40000 nop=1\n"
         "mtd5 nand size=0x100000 memwrite=refuse\n"
         "mtd6 nand size=0x100000 memwrite=invalid\n"
         "mtd3 nor size=0x40000\n");
    std::string data = bytes(4096, 'd'), oob = bytes(128, 'o');
    // Gives 0 or the errno, over a handle of its own, so that the table of refusals can compare
    // one number. The data and OOB pointers travel as 64-bit integers.
    auto memwrite = [&](const char *path, uint64_t start, uint64_t len, uint64_t ooblen, int mode) {
        plat_fd fd(open_dev(path));
        mtd_write_req r{};
        r.start = start;
        r.len = len;
        r.ooblen = ooblen;
        r.usr_data = uint64_t(uintptr_t(data.data()));
        r.usr_oob = uint64_t(uintptr_t(oob.data()));
        r.mode = uint8_t(mode);
        errno = 0;
        return plat_ioctl(fd.get(), MEMWRITE, &r) == 0 ? 0 : errno;
    };
    // 4096 bytes from 0x800 are two pages, which take 2 * 64 = 128 OOB bytes. With nop=1 this
    // stays free of violations only if data and OOB count as a single program.
    EXPECT_EQ(memwrite("/dev/mtd4", 0x800, 4096, 128, MTD_OPS_PLACE_OOB), 0);
    EXPECT_EQ(sim_read("mtd4", 0x800, 4096), data);
    EXPECT_EQ(sim_read_oob("mtd4", 0x800, 2), oob);
    EXPECT_EQ(memwrite("/dev/mtd4", 0x2000, 2048, 0, MTD_OPS_RAW), 0);
    EXPECT_EQ(sim_read_oob("mtd4", 0x2000), bytes(64, '\xff')) << "no OOB bytes, none programmed";
    EXPECT_EQ(sim_violations(), std::vector<std::string>{}) << "one program a page";

    // The page at 0x3000 is unwritten and in a good block, so the refusals there come from the
    // request: half a page of data, 65 OOB bytes for one page, and a mode that is not supported.
    // mtd5 and mtd6 turn down a well-formed request, as their option says, with different codes.
    const struct {
        const char *path;
        uint64_t start, len, ooblen;
        int mode, err;
    } refusals[] = {
        {"/dev/mtd4", 0x800, 2048, 64, MTD_OPS_PLACE_OOB, EIO},   // programmed already
        {"/dev/mtd4", 0x40000, 2048, 64, MTD_OPS_PLACE_OOB, EIO}, // bad block
        {"/dev/mtd4", 0x3000, 1024, 0, MTD_OPS_PLACE_OOB, EINVAL},
        {"/dev/mtd4", 0x3000, 2048, 65, MTD_OPS_PLACE_OOB, EINVAL},
        {"/dev/mtd4", 0x3000, 2048, 64, MTD_OPS_AUTO_OOB, EOPNOTSUPP},
        {"/dev/mtd5", 0, 2048, 64, MTD_OPS_PLACE_OOB, ENOTTY},
        {"/dev/mtd6", 0, 2048, 64, MTD_OPS_PLACE_OOB, EINVAL},
        {"/dev/mtd3", 0, 2048, 0, MTD_OPS_PLACE_OOB, EOPNOTSUPP},
    };
    for (const auto &r : refusals)
        EXPECT_EQ(memwrite(r.path, r.start, r.len, r.ooblen, r.mode), r.err) << r.path << " " << r.start;
    EXPECT_EQ(sim_read("mtd5", 0, 2048), bytes(2048, '\xff'));
    EXPECT_EQ(sim_read("mtd4", 0x3000, 2048), bytes(2048, '\xff'));
    // Two of the eight refusals broke a flash rule and are recorded; the rest are argument or
    // support errors.
    EXPECT_EQ(sim_violations(), (std::vector<std::string>{"violation mtd4 page programmed twice 0x800",
                                                          "violation mtd4 write into bad block 0x40000"}));
}

// nop=N: the (N+1)-th program of a page between erases is a violation,
// whatever programs it (a data write, an OOB write); an erase starts over.
TEST_F(mtd_rules, nop_counts_programs_per_page)
{
    make("mtd4 nand size=0x100000 nop=1\nmtd5 nand size=0x100000 nop=2\n");
    for (const char *path : {"/dev/mtd4", "/dev/mtd5"}) {
        plat_fd fd(open_dev(path));
        // OOB first, then data: two programs of one page. That is one too many on mtd4 and just
        // within the limit on mtd5. Going beyond nop is recorded but does not fail the write,
        // which still returns 2048.
        ASSERT_EQ(write_oob(fd.get(), 0x800, bytes(64, '\x0f')), 0);
        ASSERT_EQ(write_at(fd.get(), 0x800, bytes(2048, 'a')), 2048);
        ASSERT_EQ(erase(fd.get(), 0, 0x20000), 0);
        // One program after the erase is within both limits; a count that was not reset would add
        // a violation on either partition.
        ASSERT_EQ(write_at(fd.get(), 0x800, bytes(2048, 'a')), 2048);
    }
    EXPECT_EQ(sim_violations(), std::vector<std::string>{"violation mtd4 page programmed beyond nop 0x800"});
}

// MEMSETBADBLOCK turns a good NAND block bad for good: later handles see it
// bad, writes and erases into it fail, and it carries the kernel's marker.
TEST_F(mtd_rules, setbadblock_marks_for_good)
{
    {
        plat_fd fd(open_dev("/dev/mtd4"));
        // An offset inside the block will do; the block at 0x20000 is marked, as the event below
        // shows.
        long long at = 0x20800;
        EXPECT_EQ(plat_ioctl(fd.get(), MEMSETBADBLOCK, &at), 0);
        at = 0x40000; // bad from the start already
        EXPECT_EQ(plat_ioctl(fd.get(), MEMSETBADBLOCK, &at), 0);
    }
    plat_fd fd(open_dev("/dev/mtd4"));
    EXPECT_EQ(is_bad(fd.get(), 0x20000), 1);
    EXPECT_EQ(is_bad(fd.get(), 0), 0);
    EXPECT_TRUE(sim_block_is_bad("mtd4", 0x20000));
    // The marker is a zero in byte 0 of the OOB bytes of the first two pages; the third page stays
    // 0xff.
    EXPECT_EQ(sim_read_oob("mtd4", 0x20000, 3), bytes(1, '\0') + bytes(63, '\xff') + bytes(1, '\0') +
                                                     bytes(63, '\xff') + bytes(64, '\xff'));
    EXPECT_EQ(write_at(fd.get(), 0x20000, bytes(2048, 'x')), -1);
    EXPECT_EQ(erase(fd.get(), 0x20000, 0x20000), -1);
    EXPECT_EQ(sim_events()[0], "markbad mtd4 0x20000");

    // In turn: a NOR partition, which cannot mark blocks, a handle opened read-only, and the first
    // offset beyond the end of the 0x100000-byte partition.
    const struct { const char *path; int flags; long long at; int err; } refusals[] = {
        {"/dev/mtd3", O_RDWR, 0, EOPNOTSUPP},
        {"/dev/mtd4", O_RDONLY, 0, EPERM},
        {"/dev/mtd4", O_RDWR, 0x100000, EINVAL},
    };
    for (const auto &r : refusals) {
        plat_fd other(open_dev(r.path, r.flags));
        long long at = r.at;
        errno = 0;
        EXPECT_EQ(plat_ioctl(other.get(), MEMSETBADBLOCK, &at), -1) << r.path;
        EXPECT_EQ(errno, r.err) << r.path;
    }
    EXPECT_EQ(is_bad(fd.get(), 0), 0);
}

TEST_F(mtd_rules, erase_takes_aligned_ranges_and_may_span_the_partition)
{
    plat_fd fd(open_dev("/dev/mtd3"));
    // Zeros at the start reveal an erase carried out by a refused request; with those at the end
    // they also show that the final erase reaches the first and the last of the four blocks.
    ASSERT_EQ(write_at(fd.get(), 0x0, bytes(16, '\0')), 16);
    ASSERT_EQ(write_at(fd.get(), 0x3fff0, bytes(16, '\0')), 16);
    // Blocks are 0x10000 bytes: a start off the boundary, half a block, a range ending at 0x50000
    // beyond the partition's 0x40000, and a start at the end itself.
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
    // Two bytes remain from 0x3fffe, so the write is cut to ab and returns 2; callers must compare
    // the count. The position is now the end, where a read gives 0 and a write ENOSPC.
    EXPECT_EQ(write_at(fd.get(), 0x3fffe, "abcd"), 2);
    char buf[8];
    EXPECT_EQ(plat_read(fd.get(), buf, sizeof buf), 0);
    errno = 0;
    EXPECT_EQ(plat_write(fd.get(), "z", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    ASSERT_EQ(plat_lseek(fd.get(), 0x3fffc, SEEK_SET), 0x3fffc);
    EXPECT_EQ(plat_read(fd.get(), buf, sizeof buf), 4);
    // The literal is split because a and b are hex digits and would be read as part of the \xff
    // escape.
    EXPECT_EQ(std::string(buf, 4), "\xff\xff" "ab");
}

TEST_F(mtd_rules, access_mode_and_foreign_requests_are_refused)
{
    plat_fd ro(open_dev("/dev/mtd3", O_RDONLY));
    ASSERT_GE(ro.get(), 0);
    errno = 0;
    // A write through a read-only handle gives EBADF, as POSIX has it, while the erase request
    // reports EPERM. A block-device request on an MTD partition is ENOTTY whatever the mode.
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
    // The data is the same and the handle is new, yet the page counts as programmed: the record
    // outlives the descriptor.
    EXPECT_EQ(write_at(fd.get(), 0, bytes(2048, 'a')), -1);
    EXPECT_EQ(sim_violations().size(), 1u);
}

} // namespace
