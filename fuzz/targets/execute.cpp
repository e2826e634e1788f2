// The preflight and execute_image of an arbitrary image onto a fresh
// emulated device, as -e runs them (unpacked first), once onto the
// partitions and once with -m into simulation files: it ends, breaks no
// flash rule, leaves the image as the unpacker left it, and with -m writes
// nothing but simulation files in the working folder.
#include <cstring>
#include <unistd.h>

#include "base/options.h"
#include "codec/unpacker.h"
#include "flash/env_crc.h"
#include "fuzz/support/scratch.h"
#include "install/install.h"
#include "platform/emulated/sim.h"

namespace {

// Small partitions of every kind, so that a fresh device costs little; ids
// 3 (the environment) to 8 and eMMC 2 are targets.
const char LAYOUT[] =
    "mtd3 nor size=0x20000 erasesize=0x10000 writesize=1\n"
    "mtd4 nand size=0x20000 erasesize=0x4000 writesize=512 oobsize=16 oobfree=2:6\n"
    "mtd5 nand size=0x20000 erasesize=0x4000 writesize=512 oobsize=16 bad=0x4000\n"
    "mtd6 nor size=0x20000 erasesize=0x8000 writesize=1\n"
    "mtd7 dataflash size=0x10000 erasesize=0x1000 writesize=1\n"
    "mtd8 ram size=0x10000 erasesize=0x1000\n"
    "mmcblk0p2 emmc size=0x40000 sector=512\n";

constexpr uint32_t ASK_PAYLOAD_CHECKS = 0x100;

void fresh_device()
{
    // Removed rather than truncated by sim_create: ext4 flushes a file cut
    // to zero on close, which would cost most of every run.
    empty_dir(scratch_path("device"));
    if (sim_create(scratch_path("device"), LAYOUT) != 0)
        fuzz_fail("cannot make the emulated device");
    // Both backups asked for, so that the backup passes run too.
    static const char entries[] = "fwup_bk_kernel=1\0fwup_bk_rfs=1\0bootargs=console=ttyS0\0";
    std::string env(4096, '\0');
    memcpy(env.data() + 4, entries, sizeof entries);
    env_crc_stamp(reinterpret_cast<uint8_t *>(env.data()));
    if (sim_poke("mtd3", 0, env) != 0)
        fuzz_fail("cannot place the environment");
}

void execute_once(const std::string &image, const std::string &unpacked, bool simulate)
{
    fresh_device();
    reset_tool_options(&g_options);
    g_options.cmd = 1;
    g_options.rom_path = image.c_str();
    g_options.simulate = simulate;
    preflight_result checked;
    int rc = preflight_image(image.c_str(), ASK_PAYLOAD_CHECKS, &checked);
    if (rc == 0)
        rc = execute_image(image.c_str(), ASK_PAYLOAD_CHECKS, &checked);
    if (rc != 0 && rc != -14)
        fuzz_fail("the install returned %d", rc);
    if (get_file(image) != unpacked)
        fuzz_fail("the install changed its image");
    // events.log read here at its size (sim_violations reads 16 MiB a call).
    std::string events = "\n" + get_file(sim_root() + "/events.log");
    size_t at = events.find("\nviolation ");
    if (at != std::string::npos)
        fuzz_fail("%s a flash rule was broken: %s", simulate ? "with -m" : "without -m",
                  events.substr(at + 1, events.find('\n', at + 1) - at - 1).c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string image = scratch_path("image.rom");
    static const std::string work = scratch_folder("work");
    if (chdir(work.c_str()) != 0) // simulation files go to the working folder
        fuzz_fail("cannot enter %s", work.c_str());
    put_file(image, data, size);
    if (rom_unpack(image.c_str()) < 0)
        return 0;
    std::string unpacked = get_file(image);
    execute_once(image, unpacked, false);
    execute_once(image, unpacked, true);
    check_plain_files(work, "fake-", "-m");
    empty_dir(work);
    return 0;
}
