// crc32 and sum32 beside zlib's crc32, on the same buffers.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "image/checksum.h"
#include "support_zlib.h"

namespace {

// The static vector only grows, and each growth refills it from seed 1, so every checksum reads
// the same bytes at a given size. A small request after a large one gets the larger vector back,
// so callers must pass their own size on. Growth can move the bytes, which makes older pointers
// stale.
const std::vector<uint8_t> &buffer(size_t size)
{
    static std::vector<uint8_t> data;
    if (data.size() < size) {
        data.resize(size);
        srand(1);
        for (uint8_t &b : data)
            b = uint8_t(rand());
    }
    return data;
}

template <class F> void run(benchmark::State &state, F checksum)
{
    size_t size = size_t(state.range(0));
    const uint8_t *data = buffer(size).data();
    // Nothing else uses the checksum, so without DoNotOptimize the compiler could drop the call
    // being timed.
    for (auto _ : state)
        benchmark::DoNotOptimize(checksum(data, size));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_crc32(benchmark::State &state)
{
    // The largest argument below is 64 << 20 = 67108864, which fits the narrowed uint32_t length.
    run(state, [](const uint8_t *p, size_t n) { return crc32(0, p, uint32_t(n)); });
}

void BM_zlib_crc32(benchmark::State &state)
{
    run(state, [](const uint8_t *p, size_t n) { return zlib_crc32(0, p, n); });
}

void BM_sum32(benchmark::State &state)
{
    run(state, [](const uint8_t *p, size_t n) { return sum32(0, p, uint32_t(n)); });
}

} // namespace

BENCHMARK(BM_crc32)->Arg(64 << 10)->Arg(64 << 20);
BENCHMARK(BM_zlib_crc32)->Arg(64 << 10)->Arg(64 << 20);
BENCHMARK(BM_sum32)->Arg(64 << 10)->Arg(64 << 20);

BENCHMARK_MAIN();
