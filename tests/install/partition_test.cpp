// What lands on each kind of partition, up to the byte where it is full.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "install/install_fixture.h"

namespace {

// Installs one-block images onto emulated NAND, NOR, DataFlash, RAM and eMMC partitions and
// compares the whole partition afterwards with bytes computed here. A fit_case gives the layout
// line, the block and the expected status; padded extends the payload to its write unit, and
// spread lays the result over the good erase blocks with the rest byte behind it. Payloads one
// byte too large must leave the environment and the start of the partition as they were. The
// second test does the same with page records, checking page data through spread and the OOB bytes
// on their own.
struct fit_case {
    const char *what;
    std::string line;        // the target partition's layout line
    const char *part;
    uint32_t type, id, cypher;
    // Length before packing: a cypher changes the block in the image, but this length, padded, is
    // what has to fit the partition.
    size_t payload;
    std::vector<std::string> args;
    int status;
    // for an install that succeeds: the pad unit and byte, what the rest of
    // the partition holds, the erase size and the bad blocks data steps over
    size_t unit = 1;
    char pad = '\xff';
    char rest = '\xff';
    // The eMMC cases put the sector size here, 512 or 4096, and list no bad blocks, so spread
    // fills them in one run.
    uint32_t erasesize = 0x20000;
    // Offsets of block starts, repeating bad= in the layout line. An offset inside a block would
    // match nothing in spread.
    std::vector<uint32_t> bad = {};
};

// data written from offset 0 over the good erase blocks of a partition
std::string spread(const std::string &data, size_t size, const fit_case &c)
{
    std::string out(size, c.rest);
    size_t at = 0;
    // size has to be a multiple of the erase size, or replace could lengthen the string at its
    // end, and data beyond the good blocks is dropped without a sign. With block 0x20000 bad,
    // 301056 bytes go as 131072 at 0, 131072 at 0x40000 and 38912 at 0x60000.
    for (uint32_t block = 0; block < size && at < data.size(); block += c.erasesize) {
        if (std::find(c.bad.begin(), c.bad.end(), block) != c.bad.end())
            continue;
        size_t n = std::min<size_t>(c.erasesize, data.size() - at);
        out.replace(block, n, data, at, n);
        at += n;
    }
    return out;
}

// Rounds the length up to a multiple of unit, which must not be 0. 300000 bytes with unit 2048
// become 147 pages, 301056 bytes, so 1056 pad bytes follow; a length already on a multiple gets
// none.
std::string padded(const std::string &payload, size_t unit, char pad)
{
    size_t length = (payload.size() + unit - 1) / unit * unit;
    return payload + std::string(length - payload.size(), pad);
}

const char NAND[] = "mtd4 nand size=0x80000 erasesize=0x20000 writesize=2048 oobsize=64";
const char NOR[] = "mtd5 nor size=0x40000 erasesize=0x10000 writesize=1";

} // namespace

TEST(Partitions, PayloadsUpToTheLastByte)
{
    const fit_case cases[] = {
        {"NAND filled exactly", NAND, "mtd4", ROM_BLK_T_NAND_RAW, 4, 0, 0x80000, {}, 0, 2048},
        {"NAND one byte more", NAND, "mtd4", ROM_BLK_T_NAND_RAW, 4, 0, 0x80001, {}, 1},
        {"NAND, bad first block, good blocks filled", std::string(NAND) + " bad=0", "mtd4",
         ROM_BLK_T_NAND_RAW, 4, 0, 0x60000, {}, 0, 2048, '\xff', '\xff', 0x20000, {0}},
        {"NAND, bad middle block, LZMA", std::string(NAND) + " bad=0x20000", "mtd4",
         ROM_BLK_T_NAND_RAW, 4, ROM_BLK_CT_CYPHER1, 300000, {}, 0, 2048, '\xff', '\xff', 0x20000,
         {0x20000}},
        {"NAND, bad last block, good blocks filled", std::string(NAND) + " bad=0x60000", "mtd4",
         ROM_BLK_T_NAND_RAW, 4, 0, 0x60000, {}, 0, 2048, '\xff', '\xff', 0x20000, {0x60000}},
        {"NAND, bad last block, one byte more", std::string(NAND) + " bad=0x60000", "mtd4",
         ROM_BLK_T_NAND_RAW, 4, 0, 0x60001, {}, 1},
        {"NAND page-align pad=0x00", NAND, "mtd4", ROM_BLK_T_NAND_RAW, 4, ROM_BLK_CT_CYPHER4, 300000,
         {"-a", "pad=0x00"}, 0, 2048, '\0'},
        {"NAND block-align pad=0x00", NAND, "mtd4", ROM_BLK_T_NAND_RAW, 4, 0, 300000,
         {"-a", "block-align,pad=0x00"}, 0, 0x20000, '\0'},
        {"NOR filled exactly", NOR, "mtd5", ROM_BLK_T_NOR_RAW, 5, 0, 0x40000, {}, 0, 1, '\xff',
         '\xff', 0x10000},
        {"NOR one byte more", NOR, "mtd5", ROM_BLK_T_NOR_RAW, 5, 0, 0x40001, {}, 1},
        {"NOR, an erase block whose last word stays programmed", std::string(NOR) + " dirty=0x1fffc",
         "mtd5", ROM_BLK_T_NOR_RAW, 5, 0, 100, {}, 1},
        {"a NAND block onto NOR is plain data", NOR, "mtd5", ROM_BLK_T_NAND_OOB, 5, 0, 70000, {}, 0,
         1, '\xff', '\xff', 0x10000},
        {"DataFlash, cypher3", "mtd6 dataflash size=0x20000 erasesize=0x1000", "mtd6",
         ROM_BLK_T_NOR_RAW, 6, ROM_BLK_CT_CYPHER3, 70000, {}, 0, 1, '\xff', '\xff', 0x1000},
        {"RAM filled exactly", "mtd7 ram size=0x10000 erasesize=0x1000", "mtd7", ROM_BLK_T_NOR_RAW, 7,
         0, 0x10000, {}, 0, 1, '\xff', '\xff', 0x1000},
        {"eMMC 512 filled exactly", "mmcblk0p2 emmc size=0x100000 sector=512", "mmcblk0p2",
         ROM_BLK_T_EMMC_RAW, 2, 0, 0x100000, {}, 0, 512, '\xff', '\0', 512},
        {"eMMC 512 filled exactly, not a whole number of chunks", "mmcblk0p2 emmc size=0x100200 sector=512",
         "mmcblk0p2", ROM_BLK_T_EMMC_RAW, 2, 0, 0x100200, {}, 0, 512, '\xff', '\0', 512},
        {"eMMC 512 one byte more", "mmcblk0p2 emmc size=0x100000 sector=512", "mmcblk0p2",
         ROM_BLK_T_EMMC_RAW, 2, 0, 0x100001, {}, 1},
        {"eMMC 4096, LZMA", "mmcblk0p2 emmc size=0x100000 sector=4096", "mmcblk0p2",
         ROM_BLK_T_EMMC_RAW, 2, ROM_BLK_CT_CYPHER1, 70000, {}, 0, 4096, '\xff', '\0', 4096},
    };
    for (const fit_case &c : cases) {
        device d(std::string(ENV_LAYOUT_LINE) + c.line + "\n");
        put_env({"bootcmd=boot"});
        std::string payload = pattern(c.payload, 7);
        run_result r = d.install(make_rom(rom_fields{}, {packed_block(payload, c.type, c.id, "p", c.cypher)}),
                                 c.args);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        std::vector<std::string> env = env_entries();
        // a payload one byte too large is refused before anything changes
        bool checked = r.out.rfind("failed to check blk 0,too large,", 0) == 0;
        EXPECT_EQ(checked, strstr(c.what, "one byte more") != nullptr) << c.what << "\n" << r.out;
        if (checked) {
            EXPECT_EQ(env, std::vector<std::string>{"bootcmd=boot"}) << c.what;
            EXPECT_EQ(d.part(c.part, 4096), c.type == ROM_BLK_T_EMMC_RAW ? std::string(4096, '\0') : erased(4096))
                << c.what;
            continue;
        }
        EXPECT_EQ(env.back(), c.status ? "fwup_install=1" : "fwup_install=0") << c.what;
        EXPECT_EQ(sim_violations(), std::vector<std::string>{}) << c.what;
        if (c.status != 0)
            continue;
        size_t size = d.part_size(c.part);
        EXPECT_TRUE(same_bytes(d.part(c.part, size), spread(padded(payload, c.unit, c.pad), size, c)))
            << c.what;
    }
}

// Page records onto NAND: the page data over the good blocks, the OOB bytes
// of the image in the free regions of each page's OOB area, 0xff elsewhere.
TEST(Partitions, NandPagesWithOobRecords)
{
    const uint32_t PAGE = 2048, OOB = 64, RECORD = PAGE + OOB, PAGES_PER_BLOCK = 64;
    struct {
        const char *what;
        uint32_t records;
        std::vector<std::string> args;
        int status;
        std::string layout = "";
        std::string line = "";
        uint32_t free = 38; // OOB bytes from byte 2 on that take the image's
    } cases[] = {
        {"three records", 3, {}, 0},
        {"the good blocks filled exactly", 3 * PAGES_PER_BLOCK, {}, 0},
        {"one record more", 3 * PAGES_PER_BLOCK + 1, {}, 1},
        {"block-align: whole erase blocks of records", 70, {"-a", "block-align"}, 0},
        // the kernels refuse MEMGETOOBSEL for more than 32 ECC bytes (here 40)
        // and answer ECCGETLAYOUT
        {"MEMGETOOBSEL refused", 3, {}, 0, " oobsel=refuse oobfree=2:22", "", 22},
        {"no OOB layout at all", 3, {}, 1, " ooblayout=none",
         "failed to check blk 0,failed to MEMGETOOBSEL,Operation not supported,/dev/mtd4,oob\n"},
    };
    for (auto &c : cases) {
        device d(std::string(ENV_LAYOUT_LINE) +
                 "mtd4 nand size=0x80000 erasesize=0x20000 writesize=2048 oobsize=64 bad=0x20000" +
                 (c.layout.empty() ? " oobfree=2:38" : c.layout) + "\n");
        put_env({"bootcmd=boot"});
        std::string records = pattern(size_t(c.records) * RECORD, 9);
        run_result r = d.install(make_rom(rom_fields{}, {packed_block(records, ROM_BLK_T_NAND_OOB, 4, "oob")}),
                                 c.args);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_EQ(sim_violations(), std::vector<std::string>{}) << c.what;
        if (c.status != 0)
            continue;
        uint32_t pages = c.records;
        if (!c.args.empty()) // padded with 0xff records to the end of the erase block
            pages = (pages + PAGES_PER_BLOCK - 1) / PAGES_PER_BLOCK * PAGES_PER_BLOCK;
        std::string data, oob;
        for (uint32_t i = 0; i < pages; i++) {
            std::string record = i < c.records ? records.substr(size_t(i) * RECORD, RECORD) : erased(RECORD);
            data += record.substr(0, PAGE);
            oob += erased(2) + record.substr(PAGE + 2, c.free) + erased(OOB - 2 - c.free);
        }
        fit_case layout{"", "", "mtd4", 0, 0, 0, 0, {}, 0, 1, '\xff', '\xff', 0x20000, {0x20000}};
        EXPECT_TRUE(same_bytes(d.part("mtd4", 0x80000), spread(data, 0x80000, layout))) << c.what;
        std::string oob_area = sim_read_oob("mtd4", 0, 0x80000 / PAGE);
        std::string written_oob = oob_area.substr(0, PAGES_PER_BLOCK * OOB) +
                                  oob_area.substr(2 * PAGES_PER_BLOCK * OOB);
        EXPECT_TRUE(same_bytes(written_oob.substr(0, oob.size()), oob)) << c.what;
        std::string factory_bad = erased(PAGES_PER_BLOCK * OOB);
        factory_bad[0] = factory_bad[OOB] = '\0'; // the maker's marker in its first two pages
        EXPECT_TRUE(same_bytes(oob_area.substr(PAGES_PER_BLOCK * OOB, PAGES_PER_BLOCK * OOB), factory_bad))
            << c.what << ": the bad block's OOB untouched";
    }
}
