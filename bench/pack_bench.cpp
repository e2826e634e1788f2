// `brantle-pack add --cypher cypher1` as a whole command beside
// `xz --format=lzma` with the same encoder settings (preset 5, 256 KiB
// dictionary) on the same 64 MiB file. The counter ratio is pack / xz.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "support_codec_child.h"

namespace {

constexpr size_t MiB = size_t(1) << 20;
// Both the generated file's exact length and the amount each encoder has to read per iteration.
constexpr size_t SOURCE_SIZE = 64 * MiB;

// Firmware-like bytes that compress but not trivially: log and table lines
// with changing numbers, zero stretches and some noise.
bool write_source(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    static const char zeros[512] = {};
    char line[128];
    uint32_t x = 99;
    for (size_t done = 0, n = 0; done < SOURCE_SIZE; n++) {
        // A fixed seed and a linear congruential step give the same file on every run, so sizes
        // and ratios can be compared between runs.
        x = x * 1103515245 + 12345;
        int len = snprintf(line, sizeof line, "%08zx: sector %u map %u flags %c%c crc %08x\n", n * 16,
                           x >> 20, (x >> 8) & 0xfff, 'a' + (x >> 28), 'r' + ((x >> 30) & 1), x);
        // Every 64th line is preceded by 0 to 511 zeros. x >> 22 is at most 1023, and the
        // remainder by 512 keeps the run inside the zeros array: 700 gives 188.
        size_t fill = n % 64 == 0 ? (x >> 22) % sizeof zeros : 0;
        fwrite(zeros, 1, fill, f);
        fwrite(line, 1, size_t(len), f);
        done += fill + size_t(len);
    }
    // The last line can run past 64 MiB, so the file is cut to size. The flush has to come first,
    // or bytes still in the stdio buffer would be written after the cut and lengthen the file
    // again.
    bool ok = fflush(f) == 0 && ftruncate(fileno(f), off_t(SOURCE_SIZE)) == 0;
    // fclose stands first so that the file is closed even when ok is false.
    return fclose(f) == 0 && ok;
}

// Removes the directory on every way out of the benchmark, including the early returns. dir stays
// empty if mkdtemp fails, so it must be tested before source is used.
struct scratch {
    std::string dir;
    std::string source;
    scratch()
    {
        char tmpl[] = "/tmp/brantle-pack-bench-XXXXXX";
        if (mkdtemp(tmpl))
            dir = tmpl;
        source = dir + "/source";
    }
    ~scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_PackAddCypher1VsXz(benchmark::State &state)
{
    scratch s;
    if (s.dir.empty() || !write_source(s.source)) {
        state.SkipWithError("cannot write the 64 MiB source");
        return;
    }
    std::string rom = s.dir + "/rom";
    double pack_total = 0, xz_total = 0;
    for (auto _ : state) {
        // The image is created again before each add, so every add gets a freshly created one.
        // This child's time is not counted.
        if (run_child({BRANTLE_PACK_EXE, "create", rom}, s.dir).status != 0) {
            state.SkipWithError("brantle-pack create failed");
            return;
        }
        child_run pack = run_child({BRANTLE_PACK_EXE, "add", rom, s.source, "--type", "bin", "--id",
                                    "1", "--cypher", "cypher1"},
                                   s.dir);
        // With -c, xz leaves the source in place for the next iteration and its output goes to the
        // file named last.
        child_run xz = run_child({"xz", "--format=lzma", "--lzma1=preset=5,dict=256KiB", "-c",
                                  s.source},
                                 s.dir, s.dir + "/source.lzma");
        if (pack.status != 0 || xz.status != 0) {
            state.SkipWithError(pack.status != 0 ? "brantle-pack add failed" : "xz is missing or failed");
            return;
        }
        // Only the add is reported as the benchmark's time; xz runs in the same iteration, so both
        // meet similar machine conditions, and shows up through the counters.
        state.SetIterationTime(pack.seconds);
        pack_total += pack.seconds;
        xz_total += xz.seconds;
    }
    // kAvgIterations divides the total by the iteration count: 12 s over three iterations is shown
    // as 4.
    state.counters["pack_s"] = benchmark::Counter(pack_total, benchmark::Counter::kAvgIterations);
    state.counters["xz_s"] = benchmark::Counter(xz_total, benchmark::Counter::kAvgIterations);
    // Both totals cover the same iterations, so their ratio equals that of the means: 12 s against
    // 10 s gives 1.2, and above 1 means that pack is slower.
    state.counters["ratio"] = pack_total / xz_total;
    // Sizes come from the files of the last iteration, so they must be read before the scratch
    // directory goes away with s.
    state.counters["image_MiB"] = double(std::filesystem::file_size(rom)) / MiB;
    state.counters["xz_MiB"] = double(std::filesystem::file_size(s.dir + "/source.lzma")) / MiB;
}

BENCHMARK(BM_PackAddCypher1VsXz)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
