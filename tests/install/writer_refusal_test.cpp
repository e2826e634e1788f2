// Every refusal a writer makes on a geometry, OOB layout, chunk or room is
// made before anything changes: the writer, handed the block's data, refuses
// it, and an install of the same block is refused by its check first, with
// one line naming the block, every partition and the environment as they
// were.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "install/decode_stream.h"
#include "install/install_fixture.h"
#include "install/target.h"
#include "platform/platform.h"

namespace {

const std::vector<std::string> ENV_BEFORE = {"bootcmd=run boot"};

struct refusal_case {
    const char *what;
    std::string target;   // the layout line of the block's partition
    uint32_t type, id;
    std::string payload;
    uint32_t call;        // bytes the writer is handed at offset 0: a chunk, or the padded stream
    std::string writer;   // the writer's last line
    std::string check;    // the reason in the install's refusal
};

// n page records of writesize + oobsize bytes.
std::string records(uint32_t n, uint32_t writesize, uint32_t oobsize)
{
    return pattern(size_t(n) * (writesize + oobsize), 5);
}

const refusal_case CASES[] = {
    {"pages below 512 bytes that are no classic geometry",
     "mtd4 nand size=0x40000 erasesize=0x4000 writesize=256 oobsize=16", ROM_BLK_T_NAND_RAW, 4,
     pattern(5000), 0x4000, "Unknown flash (not normal NAND)\n",
     "Unknown flash (not normal NAND),/dev/mtd4"},
    {"pages above 16384 bytes",
     "mtd4 nand size=0x200000 erasesize=0x100000 writesize=32768 oobsize=1280", ROM_BLK_T_NAND_RAW, 4,
     pattern(5000), 0x100000, "Unknown flash (not normal NAND)\n",
     "Unknown flash (not normal NAND),/dev/mtd4"},
    {"page records onto pages without OOB bytes",
     "mtd4 nand size=0x100000 erasesize=0x20000 writesize=2048 oobsize=0", ROM_BLK_T_NAND_OOB, 4,
     records(3, 2048, 0), 0x20000, "Unknown flash (not normal NAND)\n",
     "Unknown flash (not normal NAND),/dev/mtd4"},
    {"page records with more OOB bytes than the NAND core allows",
     "mtd4 nand size=0x400000 erasesize=0x80000 writesize=16384 oobsize=2048", ROM_BLK_T_NAND_OOB, 4,
     records(3, 16384, 2048), 32 * (16384 + 2048), "Unknown flash (not normal NAND)\n",
     "Unknown flash (not normal NAND),/dev/mtd4"},
    {"page records where neither OOB layout request answers",
     "mtd4 nand size=0x100000 ooblayout=none", ROM_BLK_T_NAND_OOB, 4, records(3, 2048, 64), 64 * 2112,
     "failed to MEMGETOOBSEL,Operation not supported\n",
     "failed to MEMGETOOBSEL,Operation not supported,/dev/mtd4"},
    {"a NAND partition whose driver reports write size 0",
     "mtd4 nand size=0x100000 info_writesize=0", ROM_BLK_T_NAND_RAW, 4, pattern(5000), 0x20000,
     "failed to MEMGETINFO,Invalid argument\n", "unusable geometry,erasesize=131072,writesize=0,/dev/mtd4"},
    {"a NOR write unit that does not divide the erase block",
     "mtd5 nor size=0x40000 erasesize=0x10000 writesize=1 info_writesize=3", ROM_BLK_T_NOR_RAW, 5,
     pattern(5000), 0x10000, "buffer not writesize aligned, bufleft = 65536,writesize = 3\n",
     "unusable geometry,erasesize=65536,writesize=3,/dev/mtd5"},
    {"a NAND driver that cannot tell bad blocks",
     "mtd4 nand size=0x100000 badblock_query=unsupported", ROM_BLK_T_NAND_RAW, 4, pattern(5000), 0x20000,
     "failed to MEMGETBADBLOCK,Operation not supported\n",
     "bad block query failed at 0x00000000,/dev/mtd4"},
    {"NAND pages beyond the partition", "mtd4 nand size=0x40000", ROM_BLK_T_NAND_RAW, 4,
     pattern(0x40001), 0x40800,
     "Image 264192 bytes, NAND page 2048 bytes, OOB area 64 bytes, device size 262144 bytes\n",
     "too large,264192 bytes for 262144 bytes in good blocks of /dev/mtd4"},
    {"NAND pages beyond the good blocks", "mtd4 nand size=0x80000 bad=0x20000", ROM_BLK_T_NAND_RAW, 4,
     pattern(0x60001), 0x60800, "Data did not fit into device, due to bad blocks\n",
     "too large,395264 bytes for 393216 bytes in good blocks of /dev/mtd4"},
    {"page records beyond the good blocks", "mtd4 nand size=0x80000 bad=0x20000", ROM_BLK_T_NAND_OOB, 4,
     records(3 * 64 + 1, 2048, 64), (3 * 64 + 1) * 2112, "Data did not fit into device, due to bad blocks\n",
     "too large,395264 bytes for 393216 bytes in good blocks of /dev/mtd4"},
    {"NOR units beyond the partition", "mtd5 nor size=0x40000 erasesize=0x10000 writesize=1",
     ROM_BLK_T_NOR_RAW, 5, pattern(0x40001), 0x40001,
     "buffer outof range,buffer=262145 bytes,writesize=1,device size=262144\n",
     "too large,262145 bytes for 262144 bytes of /dev/mtd5"},
    {"eMMC sectors beyond the partition", "mmcblk0p2 emmc size=0x100000 sector=512", ROM_BLK_T_EMMC_RAW, 2,
     pattern(0x100001), 0x100200,
     "buffer outof range,buffer=1049088 bytes,writesize=512,device size=1048576,mtd_offset=0\n",
     "too large,1049088 bytes for 1048576 bytes of /dev/block/mmcblk0p2"},
};

// The writer of the partition's kind, handed c.call bytes of the block's
// data (0xff past its end, as a pad) at offset 0: its result and lines.
int run_writer(const refusal_case &c, std::string *out)
{
    const target_kind *row = target_kind_for(c.type);
    char path[32];
    snprintf(path, sizeof path, row->device, int(c.id));
    plat_fd dev(plat_open(path, O_RDWR));
    EXPECT_GE(dev.get(), 0) << c.what;
    flash_geometry geo;
    int kind = row->geometry(dev.get(), &geo);
    flash_writer writer = writer_for_kind(kind);
    EXPECT_NE(writer, nullptr) << c.what;
    if (!writer)
        return 0;
    std::string data = c.payload.substr(0, c.call);
    data.resize(c.call, '\xff');
    uint64_t offset = 0;
    testing::internal::CaptureStdout();
    int result = writer(dev.get(), reinterpret_cast<const uint8_t *>(data.data()), int(data.size()), &offset,
                    stream_data_mode(kind, c.type), 0, -1);
    *out = testing::internal::GetCapturedStdout();
    return result;
}

std::string layout_of(const refusal_case &c) { return std::string(ENV_LAYOUT_LINE) + c.target + "\n"; }

} // namespace

TEST(WriterRefusals, TheCheckRefusesWhatTheWriterRefuses)
{
    for (const refusal_case &c : CASES) {
        {
            device bare(layout_of(c));
            std::string out;
            EXPECT_LT(run_writer(c, &out), 0) << c.what;
            EXPECT_TRUE(out.size() >= c.writer.size() &&
                        out.compare(out.size() - c.writer.size(), c.writer.size(), c.writer) == 0)
                << c.what << "\n" << out;
        }
        device d(layout_of(c));
        put_env(ENV_BEFORE);
        EXPECT_EQ(sim_poke(c.target.substr(0, c.target.find(' ')), 0, "old content"), 0) << c.what;
        std::string before = d.snapshot();
        run_result r = d.install(make_rom(rom_fields{}, {packed_block(c.payload, c.type, c.id, "blk")}));
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        EXPECT_EQ(r.out, "failed to check blk 0," + c.check + ",blk\n") << c.what;
        EXPECT_TRUE(same_bytes(d.snapshot(), before)) << c.what;
        EXPECT_EQ(env_entries(), ENV_BEFORE) << c.what;

        // Beside it, a sound block for a partition the writers take installs
        // on the same device: the refusal is the block's target's alone.
        device sound(layout_of(c) + "mtd6 nor size=0x40000 erasesize=0x10000 writesize=1\n");
        put_env(ENV_BEFORE);
        std::string image = make_rom(rom_fields{}, {packed_block(pattern(5000), ROM_BLK_T_NOR_RAW, 6, "nor")});
        run_result ok = sound.install(image);
        EXPECT_EQ(ok.status, 0) << c.what << ": the sound image\n" << ok.out;
        EXPECT_TRUE(same_bytes(sound.part("mtd6", 5000), pattern(5000))) << c.what;
    }
}

// A discarding run (-z) hands the writer nothing: what only the writer
// refuses does not stop it, and it changes nothing.
TEST(WriterRefusals, ADiscardingRunIsNotRefusedForTheWriter)
{
    const refusal_case &c = CASES[0];
    device d(layout_of(c));
    put_env(ENV_BEFORE);
    run_result r = d.install(make_rom(rom_fields{}, {packed_block(c.payload, c.type, c.id, "blk")}), {"-z"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("failed"), std::string::npos) << r.out;
    EXPECT_EQ(d.part("mtd4", 0x40000), erased(0x40000));
}
