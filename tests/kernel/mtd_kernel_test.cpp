// The flash layer over the device backend on a real kernel's MTD drivers:
// nandsim, mtdram and a virtio disk inside the kernel machine
// (tests/kernel/run.sh, which lays out the partitions as guest.sh says).
// Anywhere else every test skips: this machine has no MTD, and qemu-user
// answers MTD requests with ENOSYS.
#include "flash/flash.h"
#include "support/run.h"
#include "flash/requests.h"
#include "flash/write_rules.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Checks the flash layer's geometry, erase, write and environment calls against real MTD and block
// drivers, and records a few raw kernel answers. Each test opens its own partition by a fixed
// device path, acts through the flash layer, then reads pages and OOB bytes back with plain
// requests, so a mistake in the layer cannot hide itself. Two tests change the same partition and
// therefore erase it before they rely on its contents.
constexpr uint32_t kib = 1024;
// One block holds 64 pages, and one record is a page followed by its OOB bytes, 2112 bytes in all.
constexpr uint32_t page = 2048, oob = 64, block = 128 * kib;
constexpr uint32_t record = page + oob;

class KernelMachine : public testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, and gtest then leaves out the test body, so no device
        // path is opened outside the kernel machine.
        if (!getenv("BRANTLE_KERNEL_MACHINE"))
            GTEST_SKIP() << "skipped: needs the kernel machine's MTD drivers "
                            "(bash tests/kernel/run.sh); this machine and qemu-user have none";
    }
};

// The script that boots the machine: a machine that cannot run has not
// passed. A build folder without the programs is such a case, found before
// anything is installed.
TEST(KernelMachineScript, FailsWhenItCannotRunUnlessToldToSkip)
{
    if (getenv("BRANTLE_KERNEL_MACHINE"))
        GTEST_SKIP() << "inside the machine: the script is the host's";
    temp_dir empty;
    const std::string script = std::string(BRANTLE_SOURCE_DIR) + "/tests/kernel/run.sh";
    const std::string missing = empty.path + "/brantle has not been built";
    run_result r = run_program({"/bin/bash", script, empty.path}, "", {"BRANTLE_KERNEL_SKIP="});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "kernel machine (amd64): cannot run: " + missing + " (BRANTLE_KERNEL_SKIP=1 skips it)\n");
    run_result skipped = run_program({"/bin/bash", script, empty.path, "armhf"}, "", {"BRANTLE_KERNEL_SKIP=1"});
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_EQ(skipped.out, "kernel machine (armhf): skipped: " + missing + "\n");
}

// The NOR partition (mtdram), or nullptr on a machine whose kernel lacks it.
const char *nor_partition()
{
    // An empty variable counts as unset, so callers need to test only for nullptr.
    const char *path = getenv("BRANTLE_KERNEL_NOR");
    return path && *path ? path : nullptr;
}

// "{2,38}{64,0}..." for a free table. One formatted piece a pair: GCC 12
// at -O3 takes the chain of temporaries of "{" + to_string(..) + .. for
// overlapping copies (-Wrestrict).
std::string free_pairs(const uint32_t (*pairs)[2], int n)
{
    std::string table;
    for (int i = 0; i < n; i++) {
        char piece[32];
        snprintf(piece, sizeof piece, "{%u,%u}", unsigned(pairs[i][0]), unsigned(pairs[i][1]));
        table += piece;
    }
    return table;
}

struct open_part {
    plat_fd fd;
    explicit open_part(const char *path) : fd(plat_open(path, O_RDWR)) {}
};

// A pattern in which every page record differs.
std::vector<uint8_t> records(uint32_t count, unsigned seed)
{
    std::vector<uint8_t> v(size_t(count) * record);
    // From one record to the next the values shift by (2112 * 7 + 13) % 251 = 239, so records
    // repeat only after 251 of them. No value exceeds 250, so an erased 0xff byte never matches
    // the pattern.
    for (size_t i = 0; i < v.size(); i++)
        v[i] = uint8_t((i * 7 + i / record * 13 + seed) % 251);
    return v;
}

// Reads at the raw partition offset without stepping over bad blocks. A failed check is recorded
// but does not stop the caller, which then gets a buffer that began as zeros.
std::vector<uint8_t> read_page(int fd, uint64_t at)
{
    std::vector<uint8_t> v(page);
    EXPECT_EQ(plat_lseek(fd, int64_t(at), SEEK_SET), int64_t(at));
    EXPECT_EQ(plat_read(fd, v.data(), page), ssize_t(page)) << std::hex << at;
    return v;
}

std::vector<uint8_t> read_oob(int fd, uint64_t at)
{
    std::vector<uint8_t> v(oob);
    // The request's start field has 32 bits, so this helper is only for offsets below 4 GiB.
    mtd_oob_buf request = {uint32_t(at), oob, v.data()};
    EXPECT_EQ(plat_ioctl(fd, MEMREADOOB, &request), 0) << strerror(errno);
    return v;
}

// MEMGETOOBSEL and MEMGETBADBLOCK on NOR (mtdram).
void expect_nor_answers(int fd)
{
    nand_oobinfo sel;
    errno = 0;
    int r = plat_ioctl(fd, MEMGETOOBSEL, &sel);
    // errno is cleared before the request and copied right after it, because the printf below may
    // change it.
    int err = errno;
    printf("# MEMGETOOBSEL on mtdram: %d, errno %d (%s)\n", r, err, strerror(err));
    EXPECT_EQ(r, -1);
    EXPECT_EQ(err, EOPNOTSUPP);
    errno = 0;
    int bad = mtd_block_bad(fd, 0);
    err = errno;
    printf("# MEMGETBADBLOCK on mtdram: %d, errno %d\n", bad, err);
    EXPECT_EQ(bad, 0) << "a driver without bad blocks reports every block good";
}

struct geometry_case {
    const char *path;
    bool block_device;
    int kind;
    flash_geometry geo;
};

TEST_F(KernelMachine, GeometryOfEveryKind)
{
    const geometry_case cases[] = {
        {"/dev/mtd1", false, FLASH_T_NAND, {16 * block, block, page, oob}},
        {"/dev/mtd3", false, FLASH_T_NAND, {8 * block, block, page, oob}},
        {"/dev/mtd9", false, FLASH_T_NOR, {1024 * kib, 64 * kib, 1, 0}},
        {"/dev/block/mmcblk0p1", true, FLASH_T_EMMC, {16 * 1024 * kib, 512, 512, 0}},
    };
    for (const geometry_case &c : cases) {
        // The NOR row is left out when the kernel has no such partition; the other rows must open.
        if (c.kind == FLASH_T_NOR && !nor_partition())
            continue;
        open_part part(c.path);
        ASSERT_GE(part.fd.get(), 0) << c.path << ": " << strerror(errno);
        flash_geometry geo;
        int kind = c.block_device ? mtdblock_geometry(part.fd.get(), &geo)
                                  : mtd_geometry(part.fd.get(), &geo);
        EXPECT_EQ(kind, c.kind) << c.path;
        EXPECT_EQ(geo.size, c.geo.size) << c.path;
        EXPECT_EQ(geo.erasesize, c.geo.erasesize) << c.path;
        EXPECT_EQ(geo.writesize, c.geo.writesize) << c.path;
        EXPECT_EQ(geo.oobsize, c.geo.oobsize) << c.path;
    }
}

// What the kernel answers where the emulated device has to match it.
TEST_F(KernelMachine, AnswersTheEmulatorFollows)
{
    open_part nand("/dev/mtd4");
    ASSERT_GE(nand.fd.get(), 0);
    nand_oobinfo sel;
    memset(&sel, 0xa5, sizeof sel);
    ASSERT_EQ(plat_ioctl(nand.fd.get(), MEMGETOOBSEL, &sel), 0) << strerror(errno);
    std::string table = free_pairs(sel.oobfree, 8);
    printf("# MEMGETOOBSEL free table on nandsim: %s\n", table.c_str());
    EXPECT_EQ(sel.oobfree[0][0], 2u);
    EXPECT_EQ(sel.oobfree[0][1], 38u);
    EXPECT_EQ(sel.oobfree[1][0], 64u) << "the table ends with {oobsize, 0}";
    EXPECT_EQ(sel.oobfree[1][1], 0u);

    if (nor_partition()) {
        open_part nor(nor_partition());
        ASSERT_GE(nor.fd.get(), 0);
        expect_nor_answers(nor.fd.get());
    }

    // Block 1 of mtd4 is a factory bad block.
    for (uint32_t p = 0; p < 2; p++) {
        std::vector<uint8_t> o = read_oob(nand.fd.get(), block + p * page);
        printf("# factory bad block, page %u: OOB bytes 0..1 = %02x %02x\n", p, o[0], o[1]);
        EXPECT_EQ(o[0], 0x00) << "page " << p;
    }
}

TEST_F(KernelMachine, EraseStepsOverTheFactoryBadBlock)
{
    open_part part("/dev/mtd4");
    ASSERT_GE(part.fd.get(), 0);
    testing::internal::CaptureStdout();
    int r = mtd_erase(part.fd.get(), 0, 8 * block, 1);
    std::string out = testing::internal::GetCapturedStdout();
    // A skipped bad block does not make the erase fail. The capture has ended by now, so a failing
    // check cannot leave it running for the next test.
    EXPECT_EQ(r, 0) << out;
    EXPECT_NE(out.find("Skipping bad block at 0x00020000\n"), std::string::npos) << out;
    // Block 1 must still be reported bad after the erase, and no other block may have become bad.
    for (uint32_t b = 0; b < 8; b++)
        EXPECT_EQ(mtd_block_bad(part.fd.get(), b * block), b == 1 ? 1 : 0) << b;
    std::vector<uint8_t> blank(page, 0xff);
    EXPECT_EQ(read_page(part.fd.get(), 0), blank);
    // This is the last page of the eighth block, so the erase is seen to reach the end of the
    // range.
    EXPECT_EQ(read_page(part.fd.get(), 7 * block + 63 * page), blank);
}

// Page records over the bad block 1: block 0 and then blocks 2 and 3, each
// page with its data as given and the free OOB bytes as given.
TEST_F(KernelMachine, PageRecordsLandOnTheGoodBlocks)
{
    open_part part("/dev/mtd4");
    ASSERT_GE(part.fd.get(), 0);
    ASSERT_EQ(mtd_erase(part.fd.get(), 0, 8 * block, 0), 0);
    // 138 pages fill blocks 0 and 2 and put ten more pages in block 3.
    const uint32_t pages = 64 * 2 + 10;
    std::vector<uint8_t> data = records(pages, 3);
    uint64_t offset = 0;
    testing::internal::CaptureStdout();
    int r = nand_write(part.fd.get(), data.data(), int(data.size()), &offset, WRITE_DATA_OOB, 0, -1);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(r, 0) << out;
    // The writer moves the offset past the skipped block too: 128 pages take two good blocks, the
    // bad one adds a third, and ten pages follow.
    EXPECT_EQ(offset, 3 * block + 10 * page);
    for (uint32_t p = 0; p < pages; p++) {
        // From page 64 on, one block is added for the gap: page 64 lies at 64 * 2048 + 0x20000 =
        // 0x40000, the start of block 2.
        uint64_t at = (p < 64 ? 0 : block) + uint64_t(p) * page;
        const uint8_t *rec = data.data() + size_t(p) * record;
        std::vector<uint8_t> got = read_page(part.fd.get(), at);
        ASSERT_EQ(memcmp(got.data(), rec, page), 0) << "page " << p;
        std::vector<uint8_t> o = read_oob(part.fd.get(), at);
        // The first two OOB bytes stay erased although the record supplies other values for them,
        // so the good blocks do not get a bad block marker.
        EXPECT_EQ(o[0], 0xff) << "page " << p;
        EXPECT_EQ(o[1], 0xff) << "page " << p;
        ASSERT_EQ(memcmp(o.data() + 2, rec + page + 2, 38), 0) << "page " << p;
    }
}

// The environment on a NAND partition whose first block is bad (mtd0).
TEST_F(KernelMachine, EnvironmentRoundTripOverABadFirstBlock)
{
    open_part part("/dev/mtd0");
    ASSERT_GE(part.fd.get(), 0);
    alignas(4) uint8_t image[BOOT_ENV_SIZE] = {};
    const char vars[] = "first=1\0second=two\0";
    // The variables start after the first four bytes. sizeof counts the literal's own final NUL as
    // well, so the list ends with two NULs.
    memcpy(image + 4, vars, sizeof vars);
    testing::internal::CaptureStdout();
    int saved = env_flash_save(part.fd.get(), image);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(saved, 0) << out;
    EXPECT_NE(out.find("Skipping bad block at 0x00000000\n"), std::string::npos) << out;
    alignas(4) uint8_t back[BOOT_ENV_SIZE];
    // The buffer starts with a value other than the image's zeros, so bytes that the load does not
    // fill make the comparison fail.
    memset(back, 0x5a, sizeof back);
    ASSERT_EQ(env_flash_load(part.fd.get(), back), 0);
    EXPECT_EQ(memcmp(back, image, sizeof image), 0);
    // Reading block 1 directly shows where the image lies, which a save and load that agree with
    // each other would not prove.
    std::vector<uint8_t> first = read_page(part.fd.get(), block);
    EXPECT_EQ(memcmp(first.data(), image, page), 0) << "the image lies at the start of block 1";
}

// The second chip (4096 + 224, BCH), which guest.sh loads in place of the
// first: the layout the writers place page records by, from either request.
class KernelLargePages : public testing::Test {
protected:
    void SetUp() override
    {
        if (!getenv("BRANTLE_KERNEL_LARGE_PAGES"))
            GTEST_SKIP() << "skipped: needs the kernel machine's 4096 + 224 chip (guest.sh loads it last)";
    }
};


TEST_F(KernelLargePages, TheWritersTakeTheChip)
{
    open_part part("/dev/mtd1");
    ASSERT_GE(part.fd.get(), 0) << strerror(errno);
    flash_geometry geo;
    ASSERT_EQ(mtd_geometry(part.fd.get(), &geo), FLASH_T_NAND);
    EXPECT_EQ(geo.writesize, 4096u);
    EXPECT_EQ(geo.oobsize, 224u);
    EXPECT_EQ(geo.erasesize, 256 * kib);

    // 56 ECC bytes do not fit MEMGETOOBSEL's 32: the kernel refuses it (the
    // emulator's default answer), and ECCGETLAYOUT tells the layout.
    nand_oobinfo sel;
    memset(&sel, 0, sizeof sel);
    errno = 0;
    int oobsel = plat_ioctl(part.fd.get(), MEMGETOOBSEL, &sel);
    int oobsel_errno = errno;
    printf("# 4096+224 chip: MEMGETOOBSEL %d, errno %d (%s)\n", oobsel, oobsel_errno, strerror(oobsel_errno));
    EXPECT_EQ(oobsel, -1);
    EXPECT_EQ(oobsel_errno, EINVAL);
    nand_ecclayout_user layout;
    memset(&layout, 0, sizeof layout);
    ASSERT_EQ(plat_ioctl(part.fd.get(), ECCGETLAYOUT, &layout), 0) << strerror(errno);
    uint32_t ecl[8][2];
    for (int i = 0; i < 8; i++)
        ecl[i][0] = layout.oobfree[i].offset, ecl[i][1] = layout.oobfree[i].length;
    printf("# 4096+224 chip: ECCGETLAYOUT free %s, %u ECC positions, %u free bytes\n",
           free_pairs(ecl, 8).c_str(), layout.eccbytes, layout.oobavail);
    EXPECT_EQ(ecl[0][0], 2u) << "BCH keeps its ECC at the end, after the free bytes";
    EXPECT_EQ(ecl[0][1], 166u);
    EXPECT_EQ(layout.eccbytes, 56u);

    oob_free_table table;
    ASSERT_EQ(oob_free_query(part.fd.get(), &table), 0);
    EXPECT_EQ(free_pairs(table.pair, 8), free_pairs(ecl, 8)) << "the writers' layout";
    write_refusal why;
    for (int mode : {WRITE_DATA_RAW, WRITE_DATA_OOB}) {
        uint32_t unit = 4096 + (mode == WRITE_DATA_OOB ? 224 : 0);
        EXPECT_EQ(writer_accepts(FLASH_T_NAND, part.fd.get(), mode, 64 * unit, unit, &why), 0)
            << mode << ": " << why.line;
    }
}

} // namespace
