#include "flash/flash.h"
#include "flash/sim_device.h"

#include <unistd.h>

namespace {

const char NAND[] = "mtd4 nand size=0x100000 erasesize=0x20000 writesize=2048 oobsize=64";
constexpr uint32_t PAGE = 2048, OOB = 64, RECORD = PAGE + OOB, BLOCK = 0x20000;

struct nand_call {
    int result;
    uint64_t offset;
    std::string out;
};

nand_call write_nand(const std::string &data, uint64_t offset, int mode, int verbose = 0,
                     int sim_fd = -1)
{
    plat_fd part(open_part("mtd4"));
    nand_call c{0, offset, ""};
    c.out = output_of([&] {
        c.result = nand_write(part.get(), bytes_of(data), int(data.size()), &c.offset, mode,
                              verbose, sim_fd);
    });
    return c;
}

// Page records: page data, then OOB bytes that differ from 0xff everywhere.
std::string records(uint32_t pages)
{
    std::string s;
    for (uint32_t p = 0; p < pages; p++)
        s += pattern(PAGE, p) + pattern(OOB, 100 + p);
    return s;
}

// What the driver must receive as OOB: the record's bytes in the free
// regions, 0xff elsewhere.
std::string composed_oob(const std::string &oob, std::initializer_list<std::pair<int, int>> free)
{
    std::string expect = erased(OOB);
    for (auto [at, length] : free)
        expect.replace(size_t(at), size_t(length), oob.substr(size_t(at), size_t(length)));
    return expect;
}

} // namespace

TEST(NandWrite, ShortRawPageIsPaddedWithOnes)
{
    sim_device dev(NAND);
    std::string data = pattern(100);
    nand_call c = write_nand(data, 0, WRITE_DATA_RAW);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.offset, PAGE);
    EXPECT_EQ(sim_read("mtd4", 0, PAGE), data + erased(PAGE - 100));
    EXPECT_EQ(sim_read_oob("mtd4", 0), erased(OOB)) << "RAW mode leaves the OOB area alone";
    EXPECT_EQ(sim_violations(), std::vector<std::string>{});
}

// Where the kernel offers MEMWRITE, each page record is one program of data
// and OOB bytes, which a chip allowing one program per page (NOP 1) needs;
// where it refuses (ENOTTY, EINVAL), the OOB bytes and then the data, two
// programs. The bytes on the flash are the same either way.
TEST(NandWrite, OobBytesReachTheFlashOnlyInFreeRegions)
{
    struct oob_path_case {
        const char *keys;
        uint64_t programs; // flash-changing requests for the three pages
        std::vector<std::string> violations;
    } cases[] = {
        {"", 3, {}},
        {" memwrite=refuse", 6,
         {"violation mtd4 page programmed beyond nop 0x1f000", "violation mtd4 page programmed beyond nop 0x1f800",
          "violation mtd4 page programmed beyond nop 0x20000"}},
        {" memwrite=invalid", 6,
         {"violation mtd4 page programmed beyond nop 0x1f000", "violation mtd4 page programmed beyond nop 0x1f800",
          "violation mtd4 page programmed beyond nop 0x20000"}},
    };
    for (const auto &k : cases) {
        sim_device dev(std::string("mtd4 nand size=0x100000 erasesize=0x20000 writesize=2048 oobsize=64 "
                                   "oobfree=2:6,16:4 nop=1") + k.keys);
        std::string data = records(3);
        uint64_t before = sim_flash_ops();
        nand_call c = write_nand(data, 0x1f000, WRITE_DATA_OOB, 1);
        EXPECT_EQ(c.result, 0) << k.keys;
        EXPECT_EQ(c.offset, 0x1f000u + 3 * PAGE);
        EXPECT_EQ(c.out, "Writing data to offset 0x0001f000:0x00000000,with oob\n"
                         "Writing data to offset 0x0001f000:0x00020000,with oob\n");
        for (uint32_t p = 0; p < 3; p++) {
            uint64_t at = 0x1f000 + p * PAGE;
            EXPECT_EQ(sim_read("mtd4", at, PAGE), data.substr(p * RECORD, PAGE)) << p << k.keys;
            EXPECT_EQ(sim_read_oob("mtd4", at), composed_oob(data.substr(p * RECORD + PAGE, OOB),
                                                             {{2, 6}, {16, 4}}))
                << p << k.keys;
        }
        EXPECT_EQ(sim_flash_ops() - before, k.programs) << k.keys;
        EXPECT_EQ(sim_violations(), k.violations) << k.keys;
    }
}

// The kernels refuse MEMGETOOBSEL where the ECC bytes do not fit its
// 32-entry list (here 40); a kernel that cut the list would answer. Where
// it is refused, ECCGETLAYOUT tells the same free regions and the same
// bytes land; a driver without an OOB layout answers neither, and the call
// fails cleanly before anything is written.
TEST(NandWrite, FreeOobRegionsFromEitherLayoutRequest)
{
    struct layout_case {
        const char *keys;
        int result;
        const char *out;
    } cases[] = {
        {" oobsel=cut", 0, ""},
        {"", 0, ""},
        {" ooblayout=none", -1, "failed to MEMGETOOBSEL,Operation not supported\n"},
    };
    for (const auto &k : cases) {
        sim_device dev(std::string("mtd4 nand size=0x100000 oobfree=2:22") + k.keys);
        std::string data = records(2);
        nand_call c = write_nand(data, 0, WRITE_DATA_OOB);
        EXPECT_EQ(c.result, k.result) << k.keys;
        EXPECT_EQ(c.out, k.out) << k.keys;
        EXPECT_EQ(c.offset, k.result ? 0u : 2u * PAGE) << k.keys;
        std::string data_area = erased(2 * PAGE), oob_area = erased(2 * OOB);
        if (k.result == 0) {
            data_area = data.substr(0, PAGE) + data.substr(RECORD, PAGE);
            oob_area = composed_oob(data.substr(PAGE, OOB), {{2, 22}}) +
                       composed_oob(data.substr(RECORD + PAGE, OOB), {{2, 22}});
        }
        EXPECT_TRUE(sim_read("mtd4", 0, 2 * PAGE) == data_area) << k.keys;
        EXPECT_EQ(sim_read_oob("mtd4", 0, 2), oob_area) << k.keys;
    }
}

TEST(NandWrite, BadBlocksAreSteppedOver)
{
    sim_device dev(std::string(NAND) + " bad=0x20000,0x40000");
    std::string data = pattern(3 * PAGE);
    nand_call c = write_nand(data, 0x20000, WRITE_DATA_RAW);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, "Bad block at 20000, from 20000 will be skipped\n"
                     "Bad block at 40000, from 40000 will be skipped\n");
    EXPECT_EQ(c.offset, 0x60000u + 3 * PAGE);
    EXPECT_EQ(sim_read("mtd4", 0x60000, 3 * PAGE), data);
    EXPECT_EQ(sim_violations(), std::vector<std::string>{});
}

// Plain pages go in as one program per run of whole pages inside a good
// block, and the short last page on its own: from the middle of a block,
// across a block boundary, over a bad block, to a padded tail.
TEST(NandWrite, RawPagesOfABlockGoInTogether)
{
    sim_device dev(std::string(NAND) + " bad=0x40000 nop=1");
    std::string data = pattern(2 * PAGE + BLOCK + 3 * PAGE + 100);
    uint64_t before = sim_flash_ops();
    nand_call c = write_nand(data, 0x1f000, WRITE_DATA_RAW, 1);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, "Writing data to offset 0x0001f000:0x00000000,raw\n"
                     "Writing data to offset 0x0001f000:0x00020000,raw\n"
                     "Writing data to offset 0x0001f000:0x00040000,raw\n"
                     "Bad block at 40000, from 40000 will be skipped\n"
                     "Writing data to offset 0x0001f000:0x00060000,raw\n");
    EXPECT_EQ(c.offset, 0x60000u + 4 * PAGE);
    EXPECT_EQ(sim_read("mtd4", 0x1f000, 2 * PAGE + BLOCK), data.substr(0, 2 * PAGE + BLOCK));
    EXPECT_EQ(sim_read("mtd4", 0x40000, BLOCK), erased(BLOCK)) << "the bad block is left alone";
    EXPECT_EQ(sim_read("mtd4", 0x60000, 4 * PAGE),
              data.substr(2 * PAGE + BLOCK) + erased(PAGE - 100));
    EXPECT_EQ(sim_flash_ops() - before, 4u) << "two blocks' runs, a run of three pages, the tail";
    EXPECT_EQ(sim_violations(), std::vector<std::string>{});
}

TEST(NandWrite, BadBlocksUpToTheEndLeaveDataOver)
{
    sim_device dev("mtd4 nand size=0x80000 bad=0x40000,0x60000");
    std::string data = pattern(2 * BLOCK);
    nand_call c = write_nand(data, BLOCK, WRITE_DATA_RAW);
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.out, "Bad block at 40000, from 40000 will be skipped\n"
                     "Bad block at 60000, from 60000 will be skipped\n"
                     "Data did not fit into device, due to bad blocks\n");
    EXPECT_EQ(c.offset, 0x80000u) << "the offset ends at the partition's size";
    EXPECT_EQ(sim_read("mtd4", BLOCK, BLOCK), data.substr(0, BLOCK));
}

struct refused_case {
    const char *layout;
    std::string data;
    uint64_t offset;
    int mode;
    std::string out;
};

TEST(NandWrite, RefusedCallsWriteNothingAndKeepTheOffset)
{
    const refused_case cases[] = {
        {NAND, records(1) + "x", 0, WRITE_DATA_OOB,
         "buffer not page aligned, bufleft = 2113,pagelen = 2112\n"},
        {"mtd4 nand size=0x100000 writesize=256 oobsize=16", pattern(4096), 0, WRITE_DATA_RAW,
         "Unknown flash (not normal NAND)\n"},
        {"mtd4 nand size=0x100000 writesize=2048 oobsize=0", records(1), 0, WRITE_DATA_OOB,
         "Unknown flash (not normal NAND)\n"},
        {NAND, pattern(PAGE), 0, WRITE_DATA_BLOCK, "Unknown data type.\n"},
        {NAND, pattern(2 * PAGE), 0x100000 - PAGE, WRITE_DATA_RAW,
         "Image 4096 bytes, NAND page 2048 bytes, OOB area 64 bytes, device size 1048576 bytes\n"},
        {NAND, records(2), 0x100000 - PAGE, WRITE_DATA_OOB,
         "Image 4224 bytes, NAND page 2112 bytes, OOB area 64 bytes, device size 1048576 bytes\n"},
        {"mtd4 nand size=0x100000 badblock_query=unsupported", pattern(PAGE), 0, WRITE_DATA_RAW,
         "failed to MEMGETBADBLOCK,Operation not supported\n"},
    };
    for (const auto &c : cases) {
        sim_device dev(c.layout);
        nand_call r = write_nand(c.data, c.offset, c.mode);
        EXPECT_EQ(r.result, -1) << c.out;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.offset, c.offset) << c.out;
        EXPECT_EQ(sim_read("mtd4", 0, 0x100000), erased(0x100000)) << c.out;
    }
}

TEST(NandWrite, FailedPageWriteKeepsTheOffset)
{
    sim_device dev(std::string(NAND) + " write_fail=0x800");
    nand_call c = write_nand(pattern(2 * PAGE), 0, WRITE_DATA_RAW);
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.out, "failed to write,Input/output error\n");
    EXPECT_EQ(c.offset, 0u);
}

// A page programmed already fails the call and keeps the offset. Without
// MEMWRITE the OOB area goes first, so the call stops before the page data
// is touched; with it, the one program of data and OOB is refused whole.
TEST(NandWrite, FailedOobWriteStopsBeforeThePageData)
{
    struct twice_case {
        const char *keys;
        const char *out;
        const char *violation;
    } cases[] = {
        {" memwrite=refuse", "failed to MEMWRITEOOB,Input/output error\n", "oob programmed twice"},
        {"", "failed to write,Input/output error\n", "page programmed twice"},
    };
    for (const auto &c : cases) {
        sim_device dev(std::string(NAND) + c.keys);
        ASSERT_EQ(write_nand(records(1), 0, WRITE_DATA_OOB).result, 0);
        nand_call r = write_nand(records(1), 0, WRITE_DATA_OOB);
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.offset, 0u);
        std::vector<std::string> violations = sim_violations();
        ASSERT_EQ(violations.size(), 1u);
        EXPECT_NE(violations[0].find(c.violation), std::string::npos) << violations[0];
    }
}

// Simulating, the file gets each page's data and composed OOB back to back,
// while the partition still decides where the bad blocks are.
TEST(NandWrite, SimulationFileTakesPagesAndOobWithoutGaps)
{
    sim_device dev(std::string(NAND) + " bad=0x20000 oobfree=2:38");
    std::string sim_path = dev.dir.file("fake-mtd4-rfs");
    unique_fd sim(::open(sim_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    std::string data = records(4);
    nand_call c = write_nand(data, BLOCK - 2 * PAGE, WRITE_DATA_OOB, 0, sim.get());
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, "Bad block at 20000, from 20000 will be skipped\n");
    EXPECT_EQ(c.offset, 0x40000u + 2 * PAGE);
    std::string expect;
    for (uint32_t p = 0; p < 4; p++)
        expect += data.substr(p * RECORD, PAGE) +
                  composed_oob(data.substr(p * RECORD + PAGE, OOB), {{2, 38}});
    EXPECT_EQ(read_file(sim_path), expect);
    EXPECT_EQ(sim_read("mtd4", 0, 0x100000), erased(0x100000));
    std::string oob_left = erased(0x100000 / PAGE * OOB);
    oob_left[BLOCK / PAGE * OOB] = oob_left[(BLOCK / PAGE + 1) * OOB] = '\0'; // the factory bad-block marker
    EXPECT_TRUE(sim_read_oob("mtd4", 0, 0x100000 / PAGE) == oob_left) << "no MEMWRITEOOB while simulating";
}
