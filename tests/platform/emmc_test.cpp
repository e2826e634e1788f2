// eMMC partitions: block requests, sparse backing files, 64-bit offsets.
#include "sim_fixture.h"

#include <sys/stat.h>

namespace {

// An empty subclass gives these tests their own suite name on the shared fixture.
struct emmc : sim_device {};

TEST_F(emmc, block_requests_report_the_layout)
{
    make("mmcblk0p2 emmc size=0x4000000 sector=4096\n");
    plat_fd fd(open_dev("/dev/block/mmcblk0p2"));
    ASSERT_GE(fd.get(), 0);
    int ro = 0, sector = 0;
    unsigned long sectors = 0;
    uint64_t size = 0;
    // ro is 0, so this asks for a writable device.
    EXPECT_EQ(plat_ioctl(fd.get(), BLKROSET, &ro), 0);
    EXPECT_EQ(plat_ioctl(fd.get(), BLKGETSIZE, &sectors), 0);
    EXPECT_EQ(plat_ioctl(fd.get(), BLKSSZGET, &sector), 0);
    EXPECT_EQ(plat_ioctl(fd.get(), BLKGETSIZE64, &size), 0);
    // BLKGETSIZE counts 512-byte units whatever the sector size: 0x4000000 / 512 is 131072, though
    // sector is 4096.
    EXPECT_EQ(sectors, 0x4000000ul / 512);
    EXPECT_EQ(sector, 4096);
    EXPECT_EQ(size, 0x4000000u);
    mtd_info_user info;
    errno = 0;
    EXPECT_EQ(plat_ioctl(fd.get(), MEMGETINFO, &info), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(erase(fd.get(), 0, 4096), -1);
    EXPECT_EQ(errno, ENOTTY);
}

TEST_F(emmc, fresh_partition_reads_zeros_and_overwrites)
{
    make("mmcblk0p1 emmc size=0x10000\n");
    plat_fd fd(open_dev("/dev/block/mmcblk0p1"));
    // Filled with x so that a read that returned 512 without storing anything would show.
    std::string sector(512, 'x');
    ASSERT_EQ(plat_read(fd.get(), sector.data(), 512), 512);
    EXPECT_EQ(sector, bytes(512, '\0'));
    ASSERT_EQ(write_at(fd.get(), 512, bytes(512, 'a')), 512);
    // A second write with no erase between replaces the first, where NOR flash would AND the two.
    ASSERT_EQ(write_at(fd.get(), 512, bytes(512, 'b')), 512);
    EXPECT_EQ(sim_read("mmcblk0p1", 512, 512), bytes(512, 'b'));
    EXPECT_TRUE(sim_violations().empty());
}

TEST_F(emmc, large_partition_is_sparse_and_reachable_past_4_gib)
{
    const uint64_t size = 0x180000000ull; // 6 GiB
    make("mmcblk0p3 emmc size=0x180000000\n");
    plat_fd fd(open_dev("/dev/block/mmcblk0p3"));
    uint64_t reported = 0;
    ASSERT_EQ(plat_ioctl(fd.get(), BLKGETSIZE64, &reported), 0);
    EXPECT_EQ(reported, size);
    // 2 GiB is the first offset beyond a signed 32-bit number, 4 GiB the first beyond an unsigned
    // one; then come the sector after it and the last one of the partition.
    const uint64_t offsets[] = {0x80000000ull, 0x100000000ull, 0x100000200ull, size - 512};
    for (uint64_t off : offsets) {
        SCOPED_TRACE(off);
        // The letter depends on the offset: 0x80000000 % 7 is 2, giving C, and 0x100000000 % 7 is
        // 4, giving E.
        std::string data = bytes(512, char('A' + off % 7));
        ASSERT_EQ(write_at(fd.get(), off, data), 512);
        EXPECT_EQ(sim_read("mmcblk0p3", off, 512), data);
        std::string back(512, '\0');
        ASSERT_EQ(plat_lseek(fd.get(), int64_t(off), SEEK_SET), int64_t(off));
        ASSERT_EQ(plat_read(fd.get(), back.data(), 512), 512);
        EXPECT_EQ(back, data);
    }
    // nothing landed on the low 32 bits of the offsets
    EXPECT_EQ(sim_read("mmcblk0p3", 0, 512), bytes(512, '\0'));
    // 0x200 is what 0x100000200 becomes when cut to 32 bits.
    EXPECT_EQ(sim_read("mmcblk0p3", 0x200, 512), bytes(512, '\0'));
    errno = 0;
    // The last read of the loop ended at the partition's end, so the position leaves no room for
    // even one byte.
    EXPECT_EQ(plat_write(fd.get(), "x", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(plat_lseek(fd.get(), int64_t(size) + 1, SEEK_SET), -1);

    struct stat st;
    ASSERT_EQ(stat((dir.path + "/dev/block/mmcblk0p3").c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), size);
    // st_size is the apparent 6 GiB, st_blocks the space in use, in 512-byte units; 16 MiB leaves
    // the file system ample slack over the four sectors written.
    EXPECT_LT(uint64_t(st.st_blocks) * 512, 16u << 20); // sparse: only what was written
}

// A flush is logged for every partition; fsync_fail makes it the late error
// of writes that had all succeeded, and only on that partition.
TEST_F(emmc, fsync_is_logged_and_fails_where_the_layout_says)
{
    make("mmcblk0p1 emmc size=0x10000 fsync_fail=1\n"
         "mmcblk0p2 emmc size=0x10000\n"
         "mtd3 nor size=0x40000\n");
    struct {
        const char *path;
        int result, err;
        std::vector<std::string> events;
    } cases[] = {
        {"/dev/block/mmcblk0p1", -1, EIO, {"fsync mmcblk0p1", "fault mmcblk0p1 fsync_fail"}},
        {"/dev/block/mmcblk0p2", 0, 0, {"fsync mmcblk0p2"}},
        {"/dev/mtd3", 0, 0, {"fsync mtd3"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Cleared per case, so the comparison below also shows that opening and writing log no
        // event.
        sim_clear_events();
        plat_fd fd(open_dev(c.path));
        ASSERT_EQ(write_at(fd.get(), 0, bytes(512, 'w')), 512);
        errno = 0;
        EXPECT_EQ(plat_fsync(fd.get()), c.result);
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(sim_events(), c.events);
    }
    EXPECT_EQ(sim_read("mmcblk0p1", 0, 512), bytes(512, 'w')) << "the write itself had succeeded";

    std::string host = dir.file("plain");
    plat_fd file(plat_open(host.c_str(), O_RDWR | O_CREAT, 0644));
    sim_clear_events();
    EXPECT_EQ(plat_fsync(file.get()), 0);
    EXPECT_TRUE(sim_events().empty()) << "an ordinary file is no partition";
}

} // namespace
