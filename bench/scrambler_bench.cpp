// The four scrambler directions, in place, beside memcpy of the same size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "codec/scrambler.h"

namespace {

// i * 131 alone repeats every 256 bytes, so i >> 9 shifts the pattern by one every 512: byte 0 is
// 0, while byte 512 is 67072 + 1, which is 1 modulo 256.
std::vector<uint8_t> filled(size_t size)
{
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i < size; i++)
        b[i] = uint8_t(i * 131 + (i >> 9));
    return b;
}

void BM_memcpy(benchmark::State &state)
{
    size_t size = size_t(state.range(0));
    std::vector<uint8_t> from = filled(size), to(size);
    for (auto _ : state) {
        memcpy(to.data(), from.data(), size);
        // Makes the compiler treat memory as observed, so it cannot drop copies whose result is
        // never read.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

// The direction is a template argument, so each one gets its own instance with the call target
// known at compile time.
template <int (*Direction)(uint8_t *, int)> void BM_scrambler(benchmark::State &state)
{
    size_t size = size_t(state.range(0));
    std::vector<uint8_t> buf = filled(size);
    for (auto _ : state) {
        // Works in place, so each iteration takes the previous one's output as input. The largest
        // size, 67108864, fits the int parameter.
        Direction(buf.data(), int(size));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

} // namespace

BENCHMARK(BM_memcpy)->Arg(64 << 10)->Arg(64 << 20);
BENCHMARK_TEMPLATE(BM_scrambler, cypher3_encode)->Arg(64 << 10)->Arg(64 << 20);
BENCHMARK_TEMPLATE(BM_scrambler, cypher3_decode)->Arg(64 << 10)->Arg(64 << 20);
BENCHMARK_TEMPLATE(BM_scrambler, cypher4_encode)->Arg(64 << 10)->Arg(64 << 20);
BENCHMARK_TEMPLATE(BM_scrambler, cypher4_decode)->Arg(64 << 10)->Arg(64 << 20);

BENCHMARK_MAIN();
