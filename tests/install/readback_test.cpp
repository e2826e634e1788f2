// Read-back on the emulated device, under the real writers: a stream that
// landed reads back equal; a byte the device changed afterwards is named by
// its offset, in page data and in the free OOB bytes alike, while the ECC
// bytes the driver owns are never compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/holders.h"
#include "flash/flash.h"
#include "install/install_fixture.h"
#include "install/readback/readback.h"
#include "platform/platform.h"

namespace {

template <class F> std::string output_of(F &&f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

const uint8_t *bytes_of(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

const char LAYOUT[] =
    "mtd4 nand size=0x100000 erasesize=0x20000 writesize=2048 oobsize=64 oobfree=2:38 bad=0x20000\n"
    "mtd2 nor size=0x40000 erasesize=0x10000 writesize=1\n"
    "mmcblk0p2 emmc size=0x100000 sector=512\n";

struct part_case {
    const char *name;
    const char *path;
    int mode;
    uint32_t chunk;   // bytes handed per writer call
    uint32_t align;   // the tail is padded to this
};

const part_case NAND_RAW = {"nand raw", "/dev/mtd4", WRITE_DATA_RAW, 0x20000, 2048};
const part_case NAND_OOB = {"nand oob", "/dev/mtd4", WRITE_DATA_OOB, 64 * 2112, 2112};
const part_case NOR = {"nor", "/dev/mtd2", WRITE_DATA_RAW, 0x10000, 1};
const part_case EMMC = {"emmc", "/dev/block/mmcblk0p2", WRITE_DATA_BLOCK, 512, 512};

// The stream of one block: whole chunks, then the tail padded with 0xff;
// every chunk handed to the writer is noted.
struct written_block {
    plat_fd fd;
    readback_target target{};
    readback_layout layout;
    readback_sum sum;
    std::string payload;
};

void write_block(const part_case &c, const std::string &payload, written_block *b)
{
    b->payload = payload;
    b->fd.reset(plat_open(c.path, O_RDWR));
    ASSERT_GE(b->fd.get(), 0);
    flash_geometry geo;
    bool emmc = c.mode == WRITE_DATA_BLOCK;
    int kind = emmc ? mtdblock_geometry(b->fd.get(), &geo) : mtd_geometry(b->fd.get(), &geo);
    if (!emmc) {
        ASSERT_EQ(mtd_erase(b->fd.get(), 0, geo.size, 0), 0);
    }
    b->target = {c.path, b->fd.get(), -1, kind, c.mode, geo};
    ASSERT_EQ(readback_layout_for(&b->target, &b->layout), 0);
    flash_writer writer = writer_for_kind(kind);
    uint64_t offset = 0;
    for (size_t at = 0; at < payload.size(); at += c.chunk) {
        std::string chunk = payload.substr(at, c.chunk);
        if (chunk.size() % c.align)
            chunk.append(c.align - chunk.size() % c.align, '\xff');
        ASSERT_EQ(writer(b->fd.get(), bytes_of(chunk), int(chunk.size()), &offset, c.mode, 0, -1), 0);
        readback_note(&b->sum, &b->layout, bytes_of(chunk), uint32_t(chunk.size()));
    }
}

int replay_payload(void *ctx, lzma_sink sink, void *sink_ctx)
{
    const std::string &p = *static_cast<const std::string *>(ctx);
    for (size_t at = 0; at < p.size(); at += 65536) {
        std::string piece = p.substr(at, 65536);
        sink(sink_ctx, bytes_of(piece), int(piece.size()));
    }
    return int(p.size());
}

int verify(written_block &b, std::string *out)
{
    int rc = 0;
    *out = output_of([&] { rc = readback_verify(&b.target, &b.layout, &b.sum, replay_payload, &b.payload, 0xff); });
    return rc;
}

// A record stream of pages whose OOB bytes are all meaningful to the test.
std::string records(size_t pages)
{
    std::string s;
    for (size_t k = 0; k < pages; k++)
        s += pattern(2048, unsigned(k + 1)) + pattern(64, unsigned(k + 100));
    return s;
}

// Flips one bit of the OOB byte at of the page at page offset, behind the rules.
void flip_oob(const device &dev, uint64_t page, uint32_t at)
{
    int fd = ::open((dev.root() + "/dev/mtd4.oob").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    uint8_t byte;
    off_t where = off_t(page / 2048 * 64 + at);
    ASSERT_EQ(::pread(fd, &byte, 1, where), 1);
    byte ^= 0x10;
    ASSERT_EQ(::pwrite(fd, &byte, 1, where), 1);
    ::close(fd);
}

void flip_data(const std::string &part, uint64_t offset)
{
    std::string b = sim_read(part, offset, 1);
    b[0] = char(b[0] ^ 0x01);
    ASSERT_EQ(sim_poke(part, offset, b), 0);
}

} // namespace

TEST(Readback, WhatLandedReadsBackEqual)
{
    struct {
        part_case c;
        std::string payload;
    } cases[] = {
        {NAND_RAW, pattern(300000)},            // crosses the bad block at 0x20000
        {NAND_RAW, pattern(2 * 0x20000)},        // whole chunks, no tail
        {NAND_OOB, records(70)},                 // crosses the bad block too
        {NOR, pattern(100001)},
        {EMMC, pattern(70000)},
        {EMMC, pattern(0x100000)},               // fills the partition
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.c.name);
        device dev(LAYOUT);
        written_block b;
        write_block(k.c, k.payload, &b);
        std::string out;
        EXPECT_EQ(verify(b, &out), 0);
        EXPECT_EQ(out, "");
        EXPECT_TRUE(sim_violations().empty());
    }
}

TEST(Readback, FirstDifferenceIsNamed)
{
    struct {
        part_case c;
        std::string payload;
        const char *part;
        uint64_t flip;       // device offset whose byte changes after the write
        uint64_t also;       // a later one, which must not be the one named
        int rc;
        const char *line;
    } cases[] = {
        // The first block lies before the bad one, the second behind it.
        {NAND_RAW, pattern(300000), "mtd4", 0x40000 + 5, 0x40000 + 900,
         -14, "failed to read back,/dev/mtd4,differs at 0x00040005\n"},
        {NAND_OOB, records(70), "mtd4", 0x40000 + 2048 * 3 + 17, 0x40000 + 2048 * 4,
         -14, "failed to read back,/dev/mtd4,differs at 0x00041811\n"},
        {NOR, pattern(100001), "mtd2", 0x186a0, 0x186a0 + 1,
         -14, "failed to read back,/dev/mtd2,differs at 0x000186a0\n"},
        // The very first byte.
        {NOR, pattern(100001), "mtd2", 0, 1, -14, "failed to read back,/dev/mtd2,differs at 0x00000000\n"},
        {EMMC, pattern(70000), "mmcblk0p2", 0, 0x200,
         -14, "failed to read back,/dev/block/mmcblk0p2,differs at 0x00000000\n"},
        // Bytes behind what the stream wrote are not the block's.
        {NOR, pattern(100001), "mtd2", 0x186a1, 0x186a1, 0, ""},
        // The pad counts: the first byte behind the payload in its last sector.
        {EMMC, pattern(70000), "mmcblk0p2", 0x11170, 0x11171,
         -14, "failed to read back,/dev/block/mmcblk0p2,differs at 0x00011170\n"},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.line);
        device dev(LAYOUT);
        written_block b;
        write_block(k.c, k.payload, &b);
        flip_data(k.part, k.also);
        if (k.also != k.flip)
            flip_data(k.part, k.flip);
        std::string out;
        EXPECT_EQ(verify(b, &out), k.rc);
        EXPECT_EQ(out, k.line);
    }
}

TEST(Readback, OnlyFreeOobBytesCount)
{
    struct {
        uint32_t at;        // OOB byte of the fourth page behind the bad block
        int rc;
        const char *line;
    } cases[] = {
        {2, -14, "failed to read back,/dev/mtd4,oob of page 0x00041800 differs at byte 2\n"},
        {39, -14, "failed to read back,/dev/mtd4,oob of page 0x00041800 differs at byte 39\n"},
        {40, 0, ""},  // the driver's ECC bytes
        {0, 0, ""},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.at);
        device dev(LAYOUT);
        written_block b;
        write_block(NAND_OOB, records(70), &b);
        flip_oob(dev, 0x40000 + 3 * 2048, k.at);
        std::string out;
        EXPECT_EQ(verify(b, &out), k.rc);
        EXPECT_EQ(out, k.line);
    }
}

TEST(Readback, NorWriteOverUnerasedBytesIsCaught)
{
    // A stale zero byte that the erase left: the writer reports success, as
    // programming can only clear bits, and only the read-back sees the loss.
    device dev(LAYOUT);
    written_block b;
    b.payload = pattern(40000);
    b.fd.reset(plat_open("/dev/mtd2", O_RDWR));
    flash_geometry geo;
    int kind = mtd_geometry(b.fd.get(), &geo);
    ASSERT_EQ(sim_poke("mtd2", 1234, std::string(1, '\0')), 0);
    b.target = {"/dev/mtd2", b.fd.get(), -1, kind, WRITE_DATA_RAW, geo};
    ASSERT_EQ(readback_layout_for(&b.target, &b.layout), 0);
    uint64_t offset = 0;
    ASSERT_EQ(nor_write(b.fd.get(), bytes_of(b.payload), int(b.payload.size()), &offset, WRITE_DATA_RAW, 0, -1), 0);
    readback_note(&b.sum, &b.layout, bytes_of(b.payload), uint32_t(b.payload.size()));
    std::string out;
    EXPECT_EQ(verify(b, &out), -14);
    EXPECT_EQ(out, "failed to read back,/dev/mtd2,differs at 0x000004d2\n");
    EXPECT_FALSE(sim_violations().empty());
}

TEST(Readback, SimulationFileIsReadFromItsStart)
{
    device dev(LAYOUT);
    temp_dir cwd;
    std::string payload = records(3);
    unique_fd sim(::open(cwd.file("fake").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
    plat_fd fd(plat_open("/dev/mtd4", O_RDWR));
    flash_geometry geo;
    int kind = mtd_geometry(fd.get(), &geo);
    readback_target t = {"fake", fd.get(), sim.get(), kind, WRITE_DATA_OOB, geo};
    readback_layout l;
    ASSERT_EQ(readback_layout_for(&t, &l), 0);
    readback_sum sum;
    uint64_t offset = 0;
    ASSERT_EQ(nand_write(fd.get(), bytes_of(payload), int(payload.size()), &offset, WRITE_DATA_OOB, 0, sim.get()), 0);
    readback_note(&sum, &l, bytes_of(payload), uint32_t(payload.size()));
    EXPECT_EQ(readback_verify(&t, &l, &sum, replay_payload, &payload, 0xff), 0);
    ASSERT_EQ(::pwrite(sim.get(), "\x01", 1, 2112 + 2048 + 3), 1); // a free OOB byte of page 1
    std::string out = output_of([&] { EXPECT_EQ(readback_verify(&t, &l, &sum, replay_payload, &payload, 0xff), -14); });
    EXPECT_EQ(out, "failed to read back,fake,differs at 0x00001043\n");
    EXPECT_EQ(sim_read("mtd4", 0, 16), erased(16)); // the partition is never written
}

// A write that reports success but stores one byte with a bit flipped: the
// install reports success without --readback, and fails that block with
// the byte's offset with it.
TEST(Readback, SilentCorruptionIsCaughtOnlyWithReadback)
{
    struct {
        const char *what;
        std::string layout;
        const char *part;
        uint32_t type, id;
        size_t payload;
        uint64_t corrupt;   // on the partition
        size_t payload_at;  // the payload byte written there
        const char *line;
    } cases[] = {
        {"NAND raw", "mtd4 nand size=0x100000 bad=0x20000 corrupt=0x40005", "mtd4", ROM_BLK_T_NAND_RAW, 4,
         300000, 0x40005, 0x20005, "failed to read back,/dev/mtd4,differs at 0x00040005\n"},
        {"NAND page records", "mtd4 nand size=0x100000 corrupt=0x1001", "mtd4", ROM_BLK_T_NAND_OOB, 4,
         20 * 2112, 0x1001, 2 * 2112 + 1, "failed to read back,/dev/mtd4,differs at 0x00001001\n"},
        {"NOR", "mtd5 nor size=0x40000 erasesize=0x10000 corrupt=0x1234", "mtd5", ROM_BLK_T_NOR_RAW, 5,
         100000, 0x1234, 0x1234, "failed to read back,/dev/mtd5,differs at 0x00001234\n"},
        {"eMMC", "mmcblk0p2 emmc size=0x100000 corrupt=0x11111", "mmcblk0p2", ROM_BLK_T_EMMC_RAW, 2,
         70001, 0x11111, 0x11111, "failed to read back,/dev/block/mmcblk0p2,differs at 0x00011111\n"},
    };
    const std::vector<std::string> env_done = {"bootcmd=run boot", "fwup_bk_kernel=0", "fwup_bk_rfs=0",
                                               "fwup_bk=0", "fwup_install=0"};
    const std::vector<std::string> env_stopped = {"bootcmd=run boot", "fwup_install=1"};
    for (auto &c : cases) {
        std::string payload = pattern(c.payload, 5);
        std::string image = make_rom(rom_fields{}, {packed_block(payload, c.type, c.id, "p", ROM_BLK_CT_CYPHER1)});
        device plain(std::string(ENV_LAYOUT_LINE) + c.layout + "\n");
        put_env({"bootcmd=run boot"});
        run_result r = plain.install(image);
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
        EXPECT_EQ(env_entries(), env_done) << c.what << ": recorded as done";
        EXPECT_EQ(sim_read(c.part, c.corrupt, 1), std::string(1, char(payload[c.payload_at] ^ 1)))
            << c.what << ": the flipped byte is on the partition";
        device checked(std::string(ENV_LAYOUT_LINE) + c.layout + "\n");
        put_env({"bootcmd=run boot"});
        r = checked.install(image, {"--readback"});
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_TRUE(r.out.ends_with(c.line)) << c.what << "\n" << r.out;
        EXPECT_EQ(env_entries(), env_stopped) << c.what;
    }
}

// An eMMC partition is read back past the page cache, which would hand
// back what was written whatever the device holds: the read-back opens it
// with O_DIRECT, after the flush, and only with --readback.
TEST(Readback, EmmcIsReadPastThePageCache)
{
    std::string image = make_rom(rom_fields{}, {packed_block(pattern(70000, 6), ROM_BLK_T_EMMC_RAW, 2, "d")});
    for (bool readback : {false, true}) {
        device d(std::string(ENV_LAYOUT_LINE) + "mmcblk0p2 emmc size=0x100000\n");
        put_env({"bootcmd=run boot"});
        sim_clear_events();
        std::vector<std::string> args;
        if (readback)
            args.push_back("--readback");
        run_result r = d.install(image, args);
        EXPECT_EQ(r.status, 0) << r.out;
        std::vector<std::string> events = sim_events();
        auto direct = std::find(events.begin(), events.end(), "open mmcblk0p2 O_DIRECT");
        EXPECT_EQ(direct != events.end(), readback) << readback;
        if (readback) {
            auto flush = std::find(events.begin(), events.end(), "fsync mmcblk0p2");
            EXPECT_LT(flush - events.begin(), direct - events.begin());
            EXPECT_EQ(std::count(events.begin(), events.end(), "open mmcblk0p2 O_DIRECT"), 1);
        }
    }
}
