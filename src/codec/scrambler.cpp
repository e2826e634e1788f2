// The four scrambler directions. They work a key period at a time on 16-byte
// vectors (SSE2 or NEON; where neither exists, both scramblers go in 32-bit
// words, scrambler_words.cpp); a short last period goes through a
// zero-padded copy so that one code path serves all.
// Scrambler 4 runs its whole periods through a byte shuffle where the
// processor has one (scrambler_ssse3.cpp).
#include <cstring>

#include "codec/scrambler.h"
#include "codec/scrambler_paths.h"

namespace {

typedef uint8_t bytes16 __attribute__((vector_size(16)));

inline bytes16 load(const uint8_t *p)
{
    bytes16 v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline void store(uint8_t *p, bytes16 v) { memcpy(p, &v, sizeof v); }

typedef uint16_t words8 __attribute__((vector_size(16)));
typedef uint32_t words4 __attribute__((vector_size(16)));

// The 16 bytes in reverse order, built from word shuffles and shifts that
// even plain SSE2 has (a byte shuffle would need SSSE3).
inline bytes16 reversed(bytes16 v)
{
#if defined(__clang__)
    words4 d = reinterpret_cast<words4>(v);
    words4 halves = __builtin_shufflevector(d, d, 2, 3, 0, 1);
    words8 h = reinterpret_cast<words8>(halves);
    words8 w = __builtin_shufflevector(h, h, 3, 2, 1, 0, 7, 6, 5, 4);
#else
    words4 halves = __builtin_shuffle(reinterpret_cast<words4>(v), words4{2, 3, 0, 1});
    words8 w = __builtin_shuffle(reinterpret_cast<words8>(halves), words8{3, 2, 1, 0, 7, 6, 5, 4});
#endif
    return reinterpret_cast<bytes16>(words8((w << 8) | (w >> 8)));
}

// A 32-byte group of scrambler 4, as its two halves: the bytes come out in
// reverse order, the first half as differences to their mirror partners.
inline void fold(bytes16 &lo, bytes16 &hi)
{
    bytes16 c = reversed(hi);
    hi = reversed(lo);
    lo = c - lo;
}

inline void unfold(bytes16 &lo, bytes16 &hi)
{
    bytes16 a = reversed(lo) + hi;
    lo = reversed(hi);
    hi = a;
}

// Runs block(p, n) on every whole period of buf, then on the last n < PERIOD
// bytes through a padded copy; n tells block how many bytes are real.
template <int PERIOD, typename Block> void each_period(uint8_t *buf, int len, Block block)
{
    int whole = len - len % PERIOD;
    for (int i = 0; i < whole; i += PERIOD)
        block(buf + i, PERIOD);
    if (whole == len)
        return;
    uint8_t tail[PERIOD] = {};
    memcpy(tail, buf + whole, len - whole);
    block(tail, len - whole);
    memcpy(buf + whole, tail, len - whole);
}

template <int N> struct key_vectors {
    bytes16 v[N / 16];
    explicit key_vectors(const uint8_t *table)
    {
        for (int k = 0; k < N / 16; k++)
            v[k] = load(table + 16 * k);
    }
};

} // namespace

int cypher3_encode_portable(uint8_t *buf, int len)
{
    if (len <= 0)
        return len;
    key_vectors<32> x(cypher3_xor_table), a(cypher3_add_table);
    each_period<32>(buf, len, [&](uint8_t *p, int) {
        store(p, (load(p) ^ x.v[0]) + a.v[0]);
        store(p + 16, (load(p + 16) ^ x.v[1]) + a.v[1]);
    });
    return len;
}

int cypher3_decode_portable(uint8_t *buf, int len)
{
    if (len <= 0)
        return len;
    key_vectors<32> x(cypher3_xor_table), a(cypher3_add_table);
    each_period<32>(buf, len, [&](uint8_t *p, int) {
        store(p, (load(p) - a.v[0]) ^ x.v[0]);
        store(p + 16, (load(p + 16) - a.v[1]) ^ x.v[1]);
    });
    return len;
}

int cypher4_encode_portable(uint8_t *buf, int len)
{
    if (len <= 0)
        return len;
    key_vectors<64> x(cypher4_xor_table), a(cypher4_add_table);
    each_period<64>(buf, len, [&](uint8_t *p, int n) {
        bytes16 v[4];
        for (int k = 0; k < 4; k++)
            v[k] = (load(p + 16 * k) - a.v[k]) ^ x.v[k];
        if (n >= 32)
            fold(v[0], v[1]);
        if (n >= 64)
            fold(v[2], v[3]);
        for (int k = 0; k < 4; k++)
            store(p + 16 * k, v[k]);
    });
    return len;
}

int cypher4_decode_portable(uint8_t *buf, int len)
{
    if (len <= 0)
        return len;
    key_vectors<64> x(cypher4_xor_table), a(cypher4_add_table);
    each_period<64>(buf, len, [&](uint8_t *p, int n) {
        bytes16 v[4];
        for (int k = 0; k < 4; k++)
            v[k] = load(p + 16 * k);
        if (n >= 32)
            unfold(v[0], v[1]);
        if (n >= 64)
            unfold(v[2], v[3]);
        for (int k = 0; k < 4; k++)
            store(p + 16 * k, (v[k] ^ x.v[k]) + a.v[k]);
    });
    return len;
}

// Without a vector unit, GCC lowers the 16-byte vectors to byte code
// (scrambler 4: about 1,200 ARMv5 instructions a period, where plain words
// take about 250), or to words loaded and stored through a call to memcpy
// for every 16 bytes (scrambler 3: 7.6 instructions a byte, 2.3 in words).
#if defined(__SSE2__) || defined(__ARM_NEON) || defined(__aarch64__) || defined(__ALTIVEC__)
constexpr bool vector_unit = true;
#else
constexpr bool vector_unit = false;
#endif

int cypher3_encode(uint8_t *buf, int len)
{
    return vector_unit ? cypher3_encode_portable(buf, len) : cypher3_encode_words(buf, len);
}

int cypher3_decode(uint8_t *buf, int len)
{
    return vector_unit ? cypher3_decode_portable(buf, len) : cypher3_decode_words(buf, len);
}

// The whole periods on the byte-shuffle path where there is one; the short last
// period starts at a multiple of 64, so its key positions stay in step.
int cypher4_encode(uint8_t *buf, int len)
{
    int whole = scrambler_ssse3_ok() && len > 0 ? len - len % 64 : 0;
    cypher4_encode_ssse3(buf, whole);
    if (vector_unit)
        cypher4_encode_portable(buf + whole, len - whole);
    else
        cypher4_encode_words(buf + whole, len - whole);
    return len;
}

int cypher4_decode(uint8_t *buf, int len)
{
    int whole = scrambler_ssse3_ok() && len > 0 ? len - len % 64 : 0;
    cypher4_decode_ssse3(buf, whole);
    if (vector_unit)
        cypher4_decode_portable(buf + whole, len - whole);
    else
        cypher4_decode_words(buf + whole, len - whole);
    return len;
}
