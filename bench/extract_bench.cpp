// `brantle -x` as a whole command beside the tools that do the same work:
// one LZMA block beside `xz --format=lzma -dc`, one cypher4 block beside `cp`,
// with the child's peak resident memory as a counter.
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
#include "support_bench_files.h"
#include "support_codec_child.h"

namespace {

constexpr size_t MiB = size_t(1) << 20;

// The source becomes the image's one block: create_rom has to return 0 before append_block is
// tried, and true means that both did.
bool build_image(const std::string &rom, const std::string &source, uint32_t cypher)
{
    quiet_stdout quiet;
    block_desc desc;
    // Every field not assigned below goes into append_block as zero.
    memset(&desc, 0, sizeof desc);
    desc.type = 4;  // nand-raw
    desc.id = 7;
    strcpy(desc.name, "kernel");
    desc.cypher = cypher;
    return create_rom(rom.c_str(), 0, "bench", "", "", 0, 0, nullptr, 0, 0) == 0 &&
           append_block(rom.c_str(), source.c_str(), 0, &desc) == 0;
}

// The payload of the image's only block, as a .lzma file of its own.
void copy_payload(const std::string &rom, const std::string &out)
{
    // Two 128-byte headers are read first, the image's and then the block's, which leaves the file
    // position at the first payload byte for the second fread.
    std::vector<uint8_t> img(128 + 128);
    FILE *in = fopen(rom.c_str(), "rb");
    FILE *o = fopen(out.c_str(), "wb");
    if (in && o && fread(img.data(), 1, img.size(), in) == img.size()) {
        const uint8_t *len = img.data() + 128 + 20;
        // The length is big-endian at byte 20 of the block header: bytes 04 00 00 00 give 4 << 24
        // = 67108864. Widening to size_t before the shift keeps a top byte of 0x80 or more out of
        // the sign bit of an int.
        size_t length = size_t(len[0]) << 24 | size_t(len[1]) << 16 | size_t(len[2]) << 8 | len[3];
        std::vector<uint8_t> payload(length);
        if (fread(payload.data(), 1, length, in) == length)
            fwrite(payload.data(), 1, length, o);
    }
    if (in)
        fclose(in);
    if (o)
        fclose(o);
}

// Holds the inputs shared by all benchmarks here: built in the constructor, removed in the
// destructor at process exit. ok stays false when no directory could be made or an image failed to
// build.
struct bench_files {
    std::string dir;
    bool ok = false;
    bench_files()
    {
        dir = make_bench_dir();
        if (dir.empty())
            return;
        write_source(file("src64"), 64 * MiB);
        write_source(file("src256"), 256 * MiB);
        // The chain stops at the first image that fails, so ok is true only with all three built.
        ok = build_image(file("lzma64.img"), file("src64"), 1) && build_image(file("c4.img"), file("src256"), 4) &&
             build_image(file("plain.img"), file("src256"), 0);
        // Taken from the finished image, so that xz decodes the very stream that brantle extracts.
        copy_payload(file("lzma64.img"), file("lzma64.lzma"));
    }
    ~bench_files()
    {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
    std::string file(const char *name) const { return dir + "/" + name; }
};

const bench_files &files()
{
    // Built on the first call, whichever benchmark makes it; that cost stays out of the results,
    // which count only the child's seconds.
    static bench_files f;
    return f;
}

// Runs the command once per iteration in an empty folder, timing the child.
void run_command(benchmark::State &state, const std::vector<std::string> &argv, const char *out_name)
{
    if (!files().ok) {
        state.SkipWithError("could not build the images");
        return;
    }
    std::string work = files().file("work");
    long peak = 0;
    for (auto _ : state) {
        // Emptying the folder each time keeps one run's output from being there when the next one
        // starts.
        std::filesystem::remove_all(work);
        std::filesystem::create_directory(work);
        // Without an out_name the child's standard output is discarded; with one it lands in the
        // work folder.
        child_run r = run_child(argv, work, out_name ? work + "/" + out_name : "");
        if (r.status != 0) {
            state.SkipWithError(("exit status " + std::to_string(r.status)).c_str());
            // SkipWithError does not leave the loop by itself, so the break is needed.
            break;
        }
        state.SetIterationTime(r.seconds);
        // The counter reports the largest peak of all iterations, not the mean; 5120 KiB shows as
        // 5 MiB.
        peak = std::max(peak, r.peak_rss_kib);
    }
    std::filesystem::remove_all(work);
    state.counters["peak_rss_MiB"] = double(peak) / 1024.0;
}

void BM_extract_lzma_64MiB(benchmark::State &state)
{
    run_command(state, {BRANTLE_EXE, "-x", files().file("lzma64.img")}, nullptr);
}

void BM_xz_lzma_64MiB(benchmark::State &state)
{
    // xz -c writes to standard output, so it is sent to a file to make this run pay for storing
    // the result too.
    run_command(state, {"xz", "--format=lzma", "-dc", files().file("lzma64.lzma")}, "out");
}

void BM_extract_cypher4_256MiB(benchmark::State &state)
{
    run_command(state, {BRANTLE_EXE, "-x", files().file("c4.img")}, nullptr);
}

void BM_extract_plain_256MiB(benchmark::State &state)
{
    run_command(state, {BRANTLE_EXE, "-x", files().file("plain.img")}, nullptr);
}

void BM_cp_256MiB(benchmark::State &state)
{
    // The relative name copy resolves in the child's working folder, which is emptied before each
    // iteration.
    run_command(state, {"cp", files().file("src256"), "copy"}, nullptr);
}

} // namespace

// UseManualTime makes the report use the child's seconds given to SetIterationTime rather than the
// time of the loop, which also clears folders.
BENCHMARK(BM_extract_lzma_64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_xz_lzma_64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_extract_cypher4_256MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_cp_256MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_extract_plain_256MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
