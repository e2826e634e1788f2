// What the checks around an install cost, in one process on the emulated
// device: a 64 MiB plain block with a payload CRC onto NAND, NOR and eMMC,
// installed as -e does it (the preflight, then the install), installed
// with --readback, and the preflight alone, whose one read of the image
// makes every payload check. The same onto NAND with the chip's page and
// erase times switched on, as a device takes them. The ratios to the
// install are the figures to read.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "base/options.h"
#include "install/install.h"
#include "install/preflight/preflight.h"
#include "pack/pack.h"
#include "platform/emulated/sim.h"
#include "support_bench_files.h"

namespace {

constexpr size_t MiB = size_t(1) << 20;
// Put in front of every case's layout, so each device has an mtd3 partition beside the target.
constexpr char ENV_LINE[] = "mtd3 nor size=0x20000 erasesize=0x10000\n";

enum run_mode { INSTALL, INSTALL_READBACK, PREFLIGHT };

struct safety_case {
    const char *image;
    const char *layout;
    uint32_t type, id;
};

const safety_case NAND = {"nand64.img", "mtd4 nand size=0x4400000 erasesize=0x20000 writesize=2048 oobsize=64 bad=0x100000\n",
                          ROM_BLK_T_NAND_RAW, 4};
const safety_case NOR = {"nor64.img", "mtd5 nor size=0x4000000 erasesize=0x10000 writesize=1\n",
                         ROM_BLK_T_NOR_RAW, 5};
const safety_case EMMC = {"emmc64.img", "mmcblk0p2 emmc size=0x4000000 sector=512\n",
                          ROM_BLK_T_EMMC_RAW, 2};
// SLC NAND times, as the overlapped install's figures use them.
const safety_case NAND_TIMED = {"nand64.img", "mtd4 nand size=0x4400000 erasesize=0x20000 writesize=2048 oobsize=64 "
                                "bad=0x100000 page_us=171 erase_us=1140\n", ROM_BLK_T_NAND_RAW, 4};

// The directory is made on the first call and the same name is returned from then on, or an empty
// string from then on if it could not be made.
std::string work_dir()
{
    static std::string dir = make_bench_dir();
    return dir;
}

// 64 MiB of firmware-like bytes, with a payload CRC, which the preflight checks.
std::string image_of(const safety_case &c)
{
    if (work_dir().empty())
        return "";
    std::string rom = work_dir() + "/" + c.image;
    // The four modes of a target share one image, built by whichever runs first; the source is
    // shared by all three targets.
    if (std::filesystem::exists(rom))
        return rom;
    std::string source = work_dir() + "/source";
    if (!std::filesystem::exists(source))
        write_source(source, 64 * MiB);
    block_desc desc;
    memset(&desc, 0, sizeof desc);
    desc.type = c.type;
    desc.id = c.id;
    // The check flag sits one byte up in the flags word, the same shift that run_once uses when it
    // asks preflight for the CRC.
    desc.flags = BLK_CHECK_CRC << 8;
    strcpy(desc.name, "bench");
    // Stays in force until the function returns, so both packing calls are silent.
    quiet_stdout quiet;
    if (create_rom(rom.c_str(), 0, "bench", "", "", 0, 0, nullptr, 0, 0) != 0 ||
        append_block(rom.c_str(), source.c_str(), 0, &desc) != 0)
        return "";
    return rom;
}

int run_once(const std::string &rom, run_mode mode)
{
    preflight_result checked;
    switch (mode) {
    case INSTALL:
    case INSTALL_READBACK:
        if (preflight_image(rom.c_str(), 0, &checked) < 0)
            return -1;
        return execute_image(rom.c_str(), 0, &checked);
    case PREFLIGHT:
        return preflight_image(rom.c_str(), 0, &checked);
    }
    return -1;
}

void run(benchmark::State &state, const safety_case &c, run_mode mode)
{
    std::string rom = image_of(c);
    if (rom.empty()) {
        state.SkipWithError("could not build the image");
        return;
    }
    // The options are global and outlive each benchmark, so they are reset first; otherwise
    // readback or other settings from an earlier mode would carry over.
    reset_tool_options(&g_options);
    g_options.cmd = 1;
    g_options.rom_path = rom.c_str();
    g_options.readback = mode == INSTALL_READBACK;
    std::string device = work_dir() + "/device";
    for (auto _ : state) {
        // Making the device is setup for each iteration and would distort the ratios, so the clock
        // stops for it.
        state.PauseTiming();
        int made = sim_create(device, std::string(ENV_LINE) + c.layout);
        state.ResumeTiming();
        int rc;
        {
            quiet_stdout quiet;
            // A device that could not be made counts as a failed run, so nothing is executed on
            // it.
            rc = made == 0 ? run_once(rom, mode) : -1;
        }
        if (rc < 0) {
            state.SkipWithError("the run failed");
            break;
        }
    }
    // Counts the 64 MiB payload once per iteration in every mode, though readback and the CRC
    // check read more, so throughput compares directly between modes.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(64 * MiB));
}

// Defines one function per target and mode and registers it. The final semicolon is left to the
// line that uses the macro.
#define SAFETY_BENCH(name, c, mode)                                                  \
    void BM_##name(benchmark::State &state) { run(state, c, mode); }                 \
    BENCHMARK(BM_##name)->Unit(benchmark::kMillisecond)->Iterations(3)

SAFETY_BENCH(nand_install, NAND, INSTALL);
SAFETY_BENCH(nand_install_readback, NAND, INSTALL_READBACK);
SAFETY_BENCH(nand_preflight, NAND, PREFLIGHT);
SAFETY_BENCH(nor_install, NOR, INSTALL);
SAFETY_BENCH(nor_install_readback, NOR, INSTALL_READBACK);
SAFETY_BENCH(nor_preflight, NOR, PREFLIGHT);
SAFETY_BENCH(emmc_install, EMMC, INSTALL);
SAFETY_BENCH(emmc_install_readback, EMMC, INSTALL_READBACK);
SAFETY_BENCH(emmc_preflight, EMMC, PREFLIGHT);
SAFETY_BENCH(nand_timed_install, NAND_TIMED, INSTALL);
SAFETY_BENCH(nand_timed_preflight, NAND_TIMED, PREFLIGHT);

} // namespace

// Written out instead of BENCHMARK_MAIN so that the shared directory can be removed after the last
// benchmark. If a filter selects none, work_dir() makes the directory here and it is removed at
// once.
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(work_dir(), ec);
    return 0;
}
