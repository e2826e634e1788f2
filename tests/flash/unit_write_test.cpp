/*
 * Exercises nor_write and emmc_write, which share one signature, through the same helper and
 * tables of cases. write_with opens the partition, runs the writer with output captured and hands
 * back result, final offset and text; the tests then read the flash or the simulation file. The
 * offset is both input and output: success moves it by the data length, while refusals and device
 * errors leave it alone.
 */
#include "flash/flash.h"
#include "flash/sim_device.h"

#include <unistd.h>

namespace {

struct unit_call {
    int result;
    uint64_t offset;
    std::string out;
};

// Passes WRITE_DATA_RAW to whichever writer it is given, emmc_write included. With sim_fd at -1
// the data goes to the partition, otherwise to that file.
unit_call write_with(flash_writer writer, const std::string &part, const std::string &data,
                     uint64_t offset, int sim_fd = -1)
{
    plat_fd fd(open_part(part));
    // Seeded with the caller's offset, so an unchanged value afterwards means that the writer did
    // not move it.
    unit_call c{0, offset, ""};
    c.out = output_of([&] {
        c.result = writer(fd.get(), bytes_of(data), int(data.size()), &c.offset, WRITE_DATA_RAW, 0,
                          sim_fd);
    });
    return c;
}

const char NOR[] = "mtd3 nor size=0x40000 erasesize=0x10000 writesize=1";
const char NOR4[] = "mtd3 nor size=0x40000 erasesize=0x10000 writesize=4";
// 5 GiB does not fit in 32 bits, so a truncated size or offset shows up in the tests using this
// layout.
const char EMMC_5G[] = "mmcblk0p2 emmc size=0x140000000 sector=512";

} // namespace

TEST(NorWrite, WritesUnitsAndAdvancesTheOffset)
{
    for (const char *layout : {NOR, NOR4, "mtd3 dataflash size=0x20000 erasesize=0x1000"}) {
        sim_device dev(layout);
        std::string data = pattern(1000);
        // 0x104 and 1000 are both multiples of 4, so the same call also suits the layout with
        // write size 4.
        unit_call c = write_with(nor_write, "mtd3", data, 0x104);
        EXPECT_EQ(c.result, 0) << layout;
        EXPECT_EQ(c.out, "") << layout;
        EXPECT_EQ(c.offset, 0x104u + 1000) << layout;
        // Reads four bytes more on each side (4 + 1000 + 4 = 1008) to show that the neighbours are
        // still erased.
        EXPECT_EQ(sim_read("mtd3", 0x100, 1008), erased(4) + data + erased(4)) << layout;
        EXPECT_EQ(sim_violations(), std::vector<std::string>{}) << layout;
    }
}

struct unit_refusal {
    flash_writer writer;
    const char *layout;
    size_t length;
    uint64_t offset;
    const char *out;
};

// Where a refused write would have gone, as it was before.
static std::string target_bytes(flash_writer writer, uint64_t offset, size_t length)
{
    // The simulator is asked for the bare partition name, while opening the eMMC needs the
    // "block/" prefix.
    return writer == nor_write ? sim_read("mtd3", offset, length)
                               : sim_read("mmcblk0p2", offset, length);
}

TEST(UnitWriters, RefusedCallsWriteNothingAndKeepTheOffset)
{
    // The range rows use aligned lengths so that they get past the alignment check: 8 bytes at
    // 0x40000 - 4 end 4 bytes beyond the device, and 1024 bytes at 512 before the end overrun it
    // by 512. The 700-byte row fails on alignment, as 700 = 512 + 188.
    const unit_refusal cases[] = {
        {nor_write, NOR4, 6, 0, "buffer not writesize aligned, bufleft = 6,writesize = 4\n"},
        {nor_write, NOR4, 8, 0x40000 - 4,
         "buffer outof range,buffer=8 bytes,writesize=4,device size=262144\n"},
        {emmc_write, EMMC_5G, 700, 0, "buffer not writesize aligned, bufleft = 700,writesize = 512\n"},
        {emmc_write, "mmcblk0p2 emmc size=0x100000 sector=4096", 512, 0,
         "buffer not writesize aligned, bufleft = 512,writesize = 4096\n"},
        {emmc_write, EMMC_5G, 1024, 0x140000000 - 512,
         "buffer outof range,buffer=1024 bytes,writesize=512,device size=5368709120,"
         "mtd_offset=5368708608\n"},
    };
    for (const auto &c : cases) {
        sim_device dev(c.layout);
        // A snapshot is compared instead of a fixed fill, because blank NOR reads as 0xff and
        // blank eMMC as zeros.
        std::string before = target_bytes(c.writer, c.offset, c.length);
        unit_call r = write_with(c.writer, c.writer == nor_write ? "mtd3" : "block/mmcblk0p2",
                                 pattern(c.length), c.offset);
        EXPECT_EQ(r.result, -22) << c.out;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.offset, c.offset) << c.out;
        EXPECT_EQ(target_bytes(c.writer, c.offset, c.length), before) << c.out;
    }
}

TEST(UnitWriters, DeviceErrorIsMinusFiveAndKeepsTheOffset)
{
    {
        // The failing address lies inside the 32 bytes written from 0, not at their start, and the
        // offset still stays at 0.
        sim_device dev(std::string(NOR) + " write_fail=0x10");
        unit_call c = write_with(nor_write, "mtd3", pattern(32), 0);
        EXPECT_EQ(c.result, -5);
        EXPECT_EQ(c.out, "failed to write,Input/output error\n");
        EXPECT_EQ(c.offset, 0u);
    }
    {
        sim_device dev("mmcblk0p2 emmc size=0x100000 readonly=1");
        unit_call c = write_with(emmc_write, "block/mmcblk0p2", pattern(512), 0);
        EXPECT_EQ(c.result, -5);
        EXPECT_EQ(c.out, "failed to write,Operation not permitted\n");
        EXPECT_EQ(c.offset, 0u);
    }
}

TEST(UnitWriters, OrdinaryFileAnswersNoGeometry)
{
    temp_dir dir;
    write_file(dir.file("plain"), std::string(4096, 'x'));
    plat_fd file(plat_open(dir.file("plain").c_str(), O_RDWR));
    std::string data = pattern(512);
    uint64_t offset = 0;
    // Both calls share one capture, so the two messages must appear in call order. Each writer
    // stops at its own geometry request, before writing, which is why the file keeps its contents.
    std::string out = output_of([&] {
        EXPECT_EQ(nor_write(file.get(), bytes_of(data), 512, &offset, WRITE_DATA_RAW, 0, -1), -5);
        EXPECT_EQ(emmc_write(file.get(), bytes_of(data), 512, &offset, WRITE_DATA_BLOCK, 0, -1), -5);
    });
    EXPECT_EQ(out, "failed to MEMGETINFO,Inappropriate ioctl for device\n"
                   "failed to BLKSSZGET mtd Inappropriate ioctl for device\n");
    EXPECT_EQ(read_file(dir.file("plain")), std::string(4096, 'x'));
}

TEST(NorWrite, OffsetBeyondThePartitionLeavesAllDataOver)
{
    sim_device dev(NOR);
    unit_call c = write_with(nor_write, "mtd3", pattern(4), 0x40000 + 4);
    // A start beyond the end gives -14 and reports all 4 bytes as left, unlike a start inside the
    // partition whose data runs over the end, which gives -22.
    EXPECT_EQ(c.result, -14);
    EXPECT_EQ(c.out, "Data did not fit into device, io failed,lef=4,writesize=1\n");
}

// Offsets are 64-bit: sectors around 2 GiB, 4 GiB and at the very end of a
// 5 GiB partition land where they belong.
TEST(EmmcWrite, LargePartitionIsWrittenPastTwoAndFourGiB)
{
    sim_device dev(EMMC_5G);
    // The first two writes straddle 2 GiB and 4 GiB by 512 bytes on each side, the third lies
    // wholly above 4 GiB, and the last ends exactly at 0x140000000.
    const uint64_t places[] = {0x7ffffe00, 0xfffffe00, 0x100000400, 0x13ffffc00};
    unsigned seed = 1;
    for (uint64_t at : places) {
        std::string data = pattern(1024, seed++);
        unit_call c = write_with(emmc_write, "block/mmcblk0p2", data, at);
        EXPECT_EQ(c.result, 0) << std::hex << at << " " << c.out;
        EXPECT_EQ(c.offset, at + 1024) << std::hex << at;
    }
    // Reading back waits until all writes are done, so a write landing on an earlier place would
    // be noticed. Restarting the seed reproduces the patterns in the same order.
    seed = 1;
    for (uint64_t at : places)
        EXPECT_EQ(sim_read("mmcblk0p2", at, 1024), pattern(1024, seed++)) << std::hex << at;
    // The first write ends at 0x80000200, so the sector after it must still be blank.
    EXPECT_EQ(sim_read("mmcblk0p2", 0x80000200, 512), std::string(512, '\0'));
}

TEST(UnitWriters, SimulationFileTakesTheData)
{
    struct sim_case {
        flash_writer writer;
        const char *layout;
        const char *part;
        const char *backing;
        std::string blank;
    } cases[] = {
        {nor_write, NOR, "mtd3", "mtd3", erased(1024)},
        {emmc_write, EMMC_5G, "block/mmcblk0p2", "mmcblk0p2", std::string(1024, '\0')},
    };
    for (const auto &c : cases) {
        sim_device dev(c.layout);
        std::string sim_path = dev.dir.file("fake");
        unique_fd sim(::open(sim_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
        std::string first = pattern(512, 1), second = pattern(512, 2);
        // The two offsets leave a gap on the device, but the file takes the data back to back,
        // 1024 bytes in all. The reported offset still follows the device: 0x800 + 512 = 0xa00.
        unit_call a = write_with(c.writer, c.part, first, 0x200, sim.get());
        unit_call b = write_with(c.writer, c.part, second, 0x800, sim.get());
        EXPECT_EQ(a.result | b.result, 0) << c.layout;
        EXPECT_EQ(b.offset, 0xa00u) << c.layout;
        EXPECT_EQ(read_file(sim_path), first + second) << c.layout;
        // This range covers 0x200 to 0x400, where the first write would have landed on the
        // partition.
        EXPECT_EQ(sim_read(c.backing, 0, 1024), c.blank) << c.layout;
    }
}

// One write request per call, whatever the write unit: a NOR of write size 1
// must not cost a system call per byte, nor an eMMC several per sector.
TEST(UnitWriters, OneWriteRequestPerCall)
{
    // The rows include the edges: the ram write ends exactly at the partition's end, and the first
    // eMMC write crosses 2 GiB from 0x7fffff00, which is not a multiple of its 512-byte sector.
    // Only the length has to be aligned for that call to pass.
    struct request_case {
        flash_writer writer;
        const char *layout, *part, *backing;
        uint64_t offset;
        size_t length;
    } cases[] = {
        {nor_write, NOR, "mtd3", "mtd3", 0x10, 65536},
        {nor_write, NOR4, "mtd3", "mtd3", 0x100, 4096},
        {nor_write, "mtd7 ram size=0x10000", "mtd7", "mtd7", 0xff00, 0x100},
        {emmc_write, EMMC_5G, "block/mmcblk0p2", "mmcblk0p2", 0x7fffff00, 65536},
        {emmc_write, "mmcblk0p2 emmc size=0x100000 sector=4096", "block/mmcblk0p2", "mmcblk0p2",
         0x1000, 65536},
    };
    for (const auto &c : cases) {
        sim_device dev(c.layout);
        std::string data = pattern(c.length);
        // The counter runs on across calls, so the test compares the difference around this one
        // write.
        uint64_t before = sim_flash_ops();
        unit_call r = write_with(c.writer, c.part, data, c.offset);
        EXPECT_EQ(r.result, 0) << c.layout << r.out;
        EXPECT_EQ(sim_flash_ops() - before, 1u) << c.layout;
        EXPECT_EQ(r.offset, c.offset + c.length) << c.layout;
        EXPECT_TRUE(sim_read(c.backing, c.offset, c.length) == data) << c.layout;
    }
}
