// A driver that reports an erase or write unit of 0: every walk of the flash
// layer steps and divides by both, so each refuses the partition at once.
#include "flash/flash.h"
#include "flash/sim_device.h"

namespace {

// One flash call with the return value and exact text it must give. The member call is a plain
// function pointer, so the lambdas below capture nothing and reach their buffers at namespace
// scope.
struct zero_call {
    const char *what;
    const char *part;
    int (*call)(int fd);
    int result;
    const char *out;
};

alignas(4) uint8_t image[BOOT_ENV_SIZE];
const uint8_t data[4096] = {};

// The same refusal has its own code per entry point: -1 from erase and NAND write, -5 from NOR
// write, -14 from environment load and save.
const zero_call calls[] = {
    {"erase", "mtd4", [](int fd) { return mtd_erase(fd, 0, 0x100000, 1); }, -1,
     "failed to MEMGETINFO mtd Invalid argument\n"},
    {"NAND write", "mtd4",
     [](int fd) { uint64_t at = 0; return nand_write(fd, data, 4096, &at, WRITE_DATA_RAW, 0, -1); }, -1,
     "failed to MEMGETINFO,Invalid argument\n"},
    {"NOR write", "mtd3",
     [](int fd) { uint64_t at = 0; return nor_write(fd, data, 4096, &at, WRITE_DATA_RAW, 0, -1); }, -5,
     "failed to MEMGETINFO,Invalid argument\n"},
    {"environment load", "mtd4", [](int fd) { return env_flash_load(fd, image); }, -14,
     "ioctl MEMGETINFO failed,Invalid argument\n"},
    {"environment save", "mtd4", [](int fd) { return env_flash_save(fd, image); }, -14,
     "failed to info mtd,Invalid argument"},
};

} // namespace

TEST(ZeroUnits, EveryWalkRefusesThePartition)
{
    // One unit is zeroed per round, so code that tests just one of the two fails in the other
    // round.
    for (const char *keys : {"info_erasesize=0", "info_writesize=0"}) {
        sim_device dev(std::string("mtd4 nand size=0x100000 ") + keys + "\nmtd3 nor size=0x40000 " + keys + "\n");
        for (const zero_call &c : calls) {
            plat_fd fd(open_part(c.part));
            int result = 0;
            std::string out = output_of([&] { result = c.call(fd.get()); });
            EXPECT_EQ(result, c.result) << c.what << " " << keys;
            EXPECT_EQ(out, c.out) << c.what << " " << keys;
        }
        // Erasing an already erased partition leaves its bytes alike, so the operation count must
        // be zero as well.
        EXPECT_TRUE(sim_read("mtd4", 0, 0x100000) == erased(0x100000)) << keys;
        EXPECT_EQ(sim_flash_ops(), 0u) << keys;
    }
}
