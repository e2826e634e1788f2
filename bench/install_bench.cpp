// `brantle-sim -e` as a whole command: a 64 MiB plain block onto an emulated
// NOR and an emulated eMMC partition beside `dd bs=64k` of the same bytes into
// a file, and 256 MiB installs onto every partition kind with the child's
// peak resident memory as a counter.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "pack/pack.h"
#include "platform/emulated/sim.h"
#include "support_bench_files.h"
#include "support_codec_child.h"

namespace {

constexpr size_t MiB = size_t(1) << 20;

// Gives an image with a single block whose type and id choose the install target and whose cypher
// chooses the payload's coding. Both steps must return 0, and the append is skipped if the create
// fails.
bool build_image(const std::string &rom, const std::string &source, uint32_t type, uint32_t id,
                 uint32_t cypher)
{
    quiet_stdout quiet;
    block_desc desc;
    memset(&desc, 0, sizeof desc);
    desc.type = type;
    desc.id = id;
    strcpy(desc.name, "bench");
    desc.cypher = cypher;
    return create_rom(rom.c_str(), 0, "bench", "", "", 0, 0, nullptr, 0, 0) == 0 &&
           append_block(rom.c_str(), source.c_str(), 0, &desc) == 0;
}

// One benchmark's image and device: the block, and the target partition
// beside the environment on mtd3.
struct install_case {
    // The image's file name also serves as its cache key in image_of, so cases that differ in
    // type, id, cypher or size need different names.
    const char *image;
    uint32_t type, id, cypher;
    // Counts data bytes only; with records set, the source grows by the OOB share.
    size_t mib;
    bool records; // NAND page records: 2048 data bytes, then 64 OOB bytes
    // A layout line for sim_create, ending in a newline because it is appended to the mtd3 line.
    const char *partition;
};

// Owns the temporary directory with sources, images and devices, and removes it at process exit.
// dir is empty when it could not be made, which install checks before building anything.
struct bench_dir {
    std::string dir;
    bench_dir() : dir(make_bench_dir()) {}
    ~bench_dir()
    {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
    std::string file(const std::string &name) const { return dir + "/" + name; }
};

const bench_dir &bench_files()
{
    static bench_dir d;
    return d;
}

// The source bytes of a case, built once.
std::string source_of(size_t size)
{
    // The byte count is in the name, so cases of equal size share one file: every 64 MiB case, and
    // dd, reads src67108864.
    std::string path = bench_files().file("src" + std::to_string(size));
    if (!std::filesystem::exists(path))
        write_source(path, size);
    return path;
}

bool image_of(const install_case &c)
{
    // An image already on disk is reused as it is, so repeated calls for a case do not pack it
    // again.
    std::string rom = bench_files().file(c.image);
    if (std::filesystem::exists(rom))
        return true;
    size_t size = c.mib * MiB;
    // Each 2048-byte page takes 2112 bytes with its OOB: 256 MiB is 131072 pages, so the source
    // becomes 276824064 bytes, or 264 MiB. Dividing first is exact because the size is a multiple
    // of 2048.
    if (c.records)
        size = size / 2048 * 2112;
    return build_image(rom, source_of(size), c.type, c.id, c.cypher);
}

// Runs the command once per iteration on a fresh device, timing the child.
void run_command(benchmark::State &state, const std::vector<std::string> &argv,
                 const std::string &layout)
{
    std::string work = bench_files().file("work");
    long peak = 0;
    for (auto _ : state) {
        std::filesystem::remove_all(work);
        std::filesystem::create_directory(work);
        // Each iteration starts on a newly made device, so no run meets blocks written by the one
        // before. This setup is not in the result, which takes only the child's seconds.
        if (sim_create(work + "/device", "mtd3 nor size=0x20000 erasesize=0x10000\n" + layout) != 0) {
            state.SkipWithError("could not make the device");
            break;
        }
        // Has to be set before run_child, since the child learns from its inherited environment
        // where the emulated device lives; the 1 replaces any earlier value.
        setenv("BRANTLE_SIM_ROOT", (work + "/device").c_str(), 1);
        child_run r = run_child(argv, work);
        if (r.status != 0) {
            state.SkipWithError(("exit status " + std::to_string(r.status)).c_str());
            // The loop must be left by hand after SkipWithError. The work folder is still removed
            // below.
            break;
        }
        state.SetIterationTime(r.seconds);
        // Keeps the highest peak over the iterations, in KiB until it is divided by 1024 for the
        // counter.
        peak = std::max(peak, r.peak_rss_kib);
    }
    std::filesystem::remove_all(work);
    state.counters["peak_rss_MiB"] = double(peak) / 1024.0;
}

void install(benchmark::State &state, const install_case &c)
{
    // The directory test comes first, because image_of builds its paths from it.
    if (bench_files().dir.empty() || !image_of(c)) {
        state.SkipWithError("could not build the image");
        return;
    }
    run_command(state, {BRANTLE_SIM_EXE, "-e", bench_files().file(c.image)}, c.partition);
}

// 0x11000000 is 272 MiB, or 2176 erase blocks of 128 KiB. A 256 MiB payload fills 2048 of them, so
// 128 remain to make up for a block marked bad.
const char NAND_272M[] = "mtd4 nand size=0x11000000 erasesize=0x20000 writesize=2048 oobsize=64 bad=0x100000\n";

void BM_install_nor_64MiB(benchmark::State &state)
{
    // The partition is exactly as large as the payload: 0x4000000 is 64 MiB. The type and id in a
    // case have to match the device in its layout line.
    install(state, {"nor64.img", 6, 5, 0, 64, false, "mtd5 nor size=0x4000000 erasesize=0x10000 writesize=1\n"});
}

void BM_install_emmc_64MiB(benchmark::State &state)
{
    install(state, {"emmc64.img", 9, 2, 0, 64, false, "mmcblk0p2 emmc size=0x4000000 sector=512\n"});
}

void BM_dd_64k_64MiB(benchmark::State &state)
{
    // An empty layout leaves only mtd3 on the device, which dd does not touch. It writes copy into
    // the work folder, so each run creates the file anew.
    run_command(state, {"dd", "if=" + source_of(64 * MiB), "of=copy", "bs=64k", "status=none"}, "");
}

void BM_install_nand_256MiB(benchmark::State &state)
{
    install(state, {"nand256.img", 4, 4, 0, 256, false, NAND_272M});
}

void BM_install_nand_oob_256MiB(benchmark::State &state)
{
    // The only case with records set: the same 256 MiB of page data as the plain NAND case, plus 8
    // MiB of OOB bytes, under block type 5 instead of 4.
    install(state, {"oob256.img", 5, 4, 0, 256, true, NAND_272M});
}

void BM_install_nand_cypher4_256MiB(benchmark::State &state)
{
    install(state, {"c4_256.img", 4, 4, 4, 256, false, NAND_272M});
}

void BM_install_nand_lzma_64MiB(benchmark::State &state)
{
    // The 64 MiB here is the size before compression, so the payload in the image is smaller than
    // what reaches the NAND.
    install(state, {"lzma64.img", 4, 4, 1, 64, false, NAND_272M});
}

void BM_install_emmc_256MiB(benchmark::State &state)
{
    install(state, {"emmc256.img", 9, 2, 0, 256, false, "mmcblk0p2 emmc size=0x10000000 sector=512\n"});
}

void BM_install_nor_256MiB(benchmark::State &state)
{
    install(state, {"nor256.img", 6, 5, 0, 256, false, "mtd5 nor size=0x10000000 erasesize=0x10000 writesize=1\n"});
}

} // namespace

// Iteration counts are fixed, so the library does not repeat these long runs to reach a minimum
// time: three for the plain 64 MiB runs and dd, one for LZMA and the 256 MiB cases.
BENCHMARK(BM_install_nor_64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_install_emmc_64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_dd_64k_64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_install_nand_256MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_install_nand_oob_256MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_install_nand_lzma_64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_install_nand_cypher4_256MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_install_nor_256MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_install_emmc_256MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
