// The NAND writer beyond the three classic geometries: plain pages on any
// page size the kernel's NAND core reports, page records by the free OOB
// regions the kernel reports, and the clipping of a free table that reaches
// past the OOB area.
#include "flash/flash.h"
#include "flash/sim_device.h"
#include "flash/write_rules.h"
#include "support/fixture.h"

#include <cstring>

namespace {

struct page_geometry {
    uint32_t writesize, oobsize;
    const char *keys = ""; // more layout keys
};

constexpr uint32_t PAGES_PER_BLOCK = 16;

// Four erase blocks of 16 pages; block 1 is bad.
std::string layout(const page_geometry &g)
{
    uint32_t block = PAGES_PER_BLOCK * g.writesize;
    return strf("mtd4 nand size=0x%x erasesize=0x%x writesize=%u oobsize=%u bad=0x%x", 4 * block, block,
                g.writesize, g.oobsize, block) + g.keys;
}

int write_all(const std::string &data, int mode, uint64_t *offset, std::string *out)
{
    plat_fd part(open_part("mtd4"));
    int r = 0;
    *out = output_of([&] { r = nand_write(part.get(), bytes_of(data), int(data.size()), offset, mode, 0, -1); });
    return r;
}

// The OOB area of a bad block as the factory left it: 0x00 in byte 0 of its first two pages.
std::string factory_bad_oob(uint32_t oobsize)
{
    std::string oob = erased(size_t(PAGES_PER_BLOCK) * oobsize);
    if (oobsize)
        oob[0] = oob[oobsize] = '\0';
    return oob;
}

} // namespace

// Plain pages need no OOB layout: the same bad-block stepping and the same
// 0xff pad of a short last page on every page size from 512 to 16384 bytes,
// whatever the OOB size (none at all included), and the OOB areas untouched.
TEST(NandGeometry, PlainPagesOnAnyPageSize)
{
    const page_geometry geometries[] = {
        {512, 32}, {2048, 0}, {2048, 128}, {4096, 128}, {4096, 224}, {8192, 448}, {16384, 1280}, {16384, 0},
    };
    for (const page_geometry &g : geometries) {
        sim_device dev(layout(g));
        uint32_t block = PAGES_PER_BLOCK * g.writesize;
        std::string data = pattern(2 * block + 100, g.writesize);
        uint64_t offset = 0;
        std::string out;
        EXPECT_EQ(write_all(data, WRITE_DATA_RAW, &offset, &out), 0) << g.writesize << "+" << g.oobsize;
        EXPECT_EQ(out, strf("Bad block at %x, from %x will be skipped\n", block, block));
        EXPECT_EQ(offset, 3u * block + g.writesize) << g.writesize << "+" << g.oobsize;
        std::string expect = data.substr(0, block) + erased(block) + data.substr(block, block) +
                             data.substr(2 * block) + erased(block - 100);
        EXPECT_TRUE(sim_read("mtd4", 0, 4 * block) == expect) << g.writesize << "+" << g.oobsize;
        std::string oob = erased(size_t(PAGES_PER_BLOCK) * g.oobsize);
        EXPECT_EQ(sim_read_oob("mtd4", 0, 4 * PAGES_PER_BLOCK), oob + factory_bad_oob(g.oobsize) + oob + oob)
            << g.writesize << "+" << g.oobsize;
        EXPECT_EQ(sim_violations(), std::vector<std::string>{}) << g.writesize << "+" << g.oobsize;
    }
}

// Page records on large pages: the image's OOB bytes in the free regions
// that ECCGETLAYOUT reports where the kernel refuses MEMGETOOBSEL for more
// than 32 ECC bytes, or MEMGETOOBSEL itself where it answers; 0xff elsewhere.
TEST(NandGeometry, PageRecordsByTheReportedFreeRegions)
{
    struct record_case {
        page_geometry g;
        std::vector<std::pair<uint32_t, uint32_t>> free;
    } cases[] = {
        {{2048, 128, " oobfree=2:62"}, {{2, 62}}},
        {{4096, 224, " oobfree=2:166"}, {{2, 166}}},
        {{4096, 224, " oobfree=2:30,100:8 oobsel=cut"}, {{2, 30}, {100, 8}}},
        {{8192, 448, " oobfree=2:100,250:50"}, {{2, 100}, {250, 50}}},
    };
    for (const record_case &c : cases) {
        sim_device dev(layout(c.g) + " nop=1");
        uint32_t record = c.g.writesize + c.g.oobsize, pages = PAGES_PER_BLOCK + 3;
        std::string data = pattern(size_t(pages) * record, 7);
        uint64_t offset = 0;
        std::string out;
        EXPECT_EQ(write_all(data, WRITE_DATA_OOB, &offset, &out), 0) << c.g.keys << "\n" << out;
        uint32_t block = PAGES_PER_BLOCK * c.g.writesize;
        EXPECT_EQ(offset, 2u * block + 3 * c.g.writesize) << c.g.keys;
        for (uint32_t p = 0; p < pages; p++) {
            uint64_t at = (p < PAGES_PER_BLOCK ? 0 : block) + uint64_t(p) * c.g.writesize;
            std::string rec = data.substr(size_t(p) * record, record);
            std::string oob = erased(c.g.oobsize);
            for (auto [from, length] : c.free)
                oob.replace(from, length, rec.substr(c.g.writesize + from, length));
            EXPECT_TRUE(sim_read("mtd4", at, c.g.writesize) == rec.substr(0, c.g.writesize)) << c.g.keys << p;
            EXPECT_EQ(sim_read_oob("mtd4", at), oob) << c.g.keys << " page " << p;
        }
        EXPECT_EQ(sim_violations(), std::vector<std::string>{}) << c.g.keys << ": one program a page";
    }
}

// A free table can name bytes past the OOB area (a driver's fault, or a
// table meant for a larger chip): those bytes are clipped, and nothing is
// copied past an OOB buffer of oobsize bytes.
TEST(NandGeometry, FreeRegionsPastTheOobAreaAreClipped)
{
    oob_free_table table = {{{2, 6}, {60, 16}, {64, 4}, {70, 2}, {10, 0}, {12, 4}}};
    constexpr uint32_t OOB = 64, GUARD = 32;
    uint8_t source[OOB + GUARD], buffer[OOB + GUARD];
    for (uint32_t i = 0; i < sizeof source; i++)
        source[i] = uint8_t(i);
    memset(buffer, 0xff, sizeof buffer);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for_each_free_region(table, OOB, [&](uint32_t at, uint32_t length) {
        seen.push_back({at, length});
        memcpy(buffer + at, source + at, length);
    });
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 6}, {60, 4}}))
        << "cut at the OOB area's end; regions starting at or past it, and any after a length 0, left out";
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer + OOB), GUARD), erased(GUARD));
}
