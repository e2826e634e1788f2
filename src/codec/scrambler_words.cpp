// Both scramblers in 32-bit words, for cores without a vector unit (ARMv5):
// the byte-wise additions and subtractions go four bytes at a time with the
// carries kept inside each byte, and scrambler 4's reversal of a 16-byte
// half is its four words in reverse order, each byte-swapped. Both hold on
// either byte order.
#include <cstring>

#include "codec/scrambler.h"
#include "codec/scrambler_paths.h"

namespace {

constexpr uint32_t LOW7 = 0x7f7f7f7f;
constexpr uint32_t HIGH = 0x80808080;
constexpr int GROUP = 32;

// Each byte of a plus (minus) the byte of b, modulo 256.
inline uint32_t add_bytes(uint32_t a, uint32_t b) { return ((a & LOW7) + (b & LOW7)) ^ ((a ^ b) & HIGH); }
inline uint32_t sub_bytes(uint32_t a, uint32_t b) { return ((a | HIGH) - (b & LOW7)) ^ ((a ^ ~b) & HIGH); }

inline uint32_t swapped(uint32_t w) { return __builtin_bswap32(w); }

// The key of one word for one direction of the key pass, made from its xor
// and add words: the parts of the byte-wise operation that depend on the key
// alone are worked out once, side by side, so that one multiple load can
// fetch them.

// (v ^ x) + a byte-wise: add_bytes with its key parts taken out.
struct xor_then_add {
    uint32_t x, add_low, xor_add_high;
    void set(uint32_t x_, uint32_t a) { *this = {x_, a & LOW7, (x_ ^ a) & HIGH}; }
    uint32_t operator()(uint32_t v) const { return (((v ^ x) & LOW7) + add_low) ^ ((v & HIGH) ^ xor_add_high); }
};

// (v - a) ^ x byte-wise: sub_bytes, the high bits of its result taking in x.
struct sub_then_xor {
    uint32_t add_low, sub_xor_high;
    void set(uint32_t x, uint32_t a) { *this = {a & LOW7, (~a & HIGH) ^ x}; }
    uint32_t operator()(uint32_t v) const { return ((v | HIGH) - add_low) ^ ((v & HIGH) ^ sub_xor_high); }
};

// The keys of a period, from the tables as they are at this call.
template <typename Key, int PERIOD> struct period_keys {
    Key k[PERIOD / 4];
    period_keys(const uint8_t *xor_table, const uint8_t *add_table)
    {
        for (int i = 0; i < PERIOD / 4; i++) {
            uint32_t x, a;
            memcpy(&x, xor_table + 4 * i, 4);
            memcpy(&a, add_table + 4 * i, 4);
            k[i].set(x, a);
        }
    }
};

inline uint32_t load(const uint8_t *p)
{
    uint32_t w;
    memcpy(&w, __builtin_assume_aligned(p, 4), 4);
    return w;
}

inline void store(uint8_t *p, uint32_t w) { memcpy(__builtin_assume_aligned(p, 4), &w, 4); }

// Runs period(p, n, keys) on each period of buf: the whole periods of a
// 4-byte aligned buffer in place, those of an unaligned one and a short last
// period through an aligned copy (zero-padded), of which only the n real
// bytes go back.
template <typename Key, int PERIOD, void (*period)(uint8_t *p, int n, const Key *k)>
int scramble_words(uint8_t *buf, int len, const uint8_t *xor_table, const uint8_t *add_table)
{
    if (len <= 0)
        return len;
    const period_keys<Key, PERIOD> keys(xor_table, add_table);
    int done = 0;
    if ((reinterpret_cast<uintptr_t>(buf) & 3) == 0)
        for (; len - done >= PERIOD; done += PERIOD)
            period(buf + done, PERIOD, keys.k);
    for (; done < len; done += PERIOD) {
        int n = len - done < PERIOD ? len - done : PERIOD;
        alignas(4) uint8_t copy[PERIOD] = {};
        memcpy(copy, buf + done, size_t(n));
        period(copy, n, keys.k);
        memcpy(buf + done, copy, size_t(n));
    }
    return len;
}

// Scrambler 3: the key pass alone, word by word over its 32-byte period.
template <typename Key> __attribute__((always_inline)) inline void key_period(uint8_t *p, int, const Key *k)
{
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++)
        store(p + 4 * i, k[i](load(p + 4 * i)));
}

// A group of 32 bytes of scrambler 4 at a 4-byte aligned address, keyed by
// k[0..7]; its halves are folded only when the group is whole. The fold
// reverses the group, the first half coming out as the differences to its
// mirror partners; unfolding undoes that. Word i of the first half and word
// 3 - i of the second are mirror partners: each pair is read and written on
// its own, which keeps few words in registers at a time.
__attribute__((always_inline)) inline void encode_group(uint8_t *p, bool whole, const sub_then_xor *k)
{
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
        uint8_t *lo = p + 4 * i, *hi = p + 28 - 4 * i;
        uint32_t l = k[i](load(lo)), h = k[7 - i](load(hi));
        store(lo, whole ? sub_bytes(swapped(h), l) : l);
        store(hi, whole ? swapped(l) : h);
        asm("" ::: "memory");
    }
}

__attribute__((always_inline)) inline void decode_group(uint8_t *p, bool whole, const xor_then_add *k)
{
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
        uint8_t *lo = p + 4 * i, *hi = p + 28 - 4 * i;
        uint32_t l = load(lo), h = load(hi);
        store(lo, k[i](whole ? swapped(h) : l));
        store(hi, k[7 - i](whole ? add_bytes(swapped(l), h) : h));
        asm("" ::: "memory");
    }
}

// A 64-byte period of scrambler 4, n of its bytes real: two groups.
template <typename Key, void (*Group)(uint8_t *, bool, const Key *)>
__attribute__((always_inline)) inline void group_period(uint8_t *p, int n, const Key *k)
{
    Group(p, n >= GROUP, k);
    Group(p + GROUP, n >= 2 * GROUP, k + GROUP / 4);
}

} // namespace

int cypher3_encode_words(uint8_t *buf, int len)
{
    return scramble_words<xor_then_add, 32, key_period>(buf, len, cypher3_xor_table, cypher3_add_table);
}

int cypher3_decode_words(uint8_t *buf, int len)
{
    return scramble_words<sub_then_xor, 32, key_period>(buf, len, cypher3_xor_table, cypher3_add_table);
}

int cypher4_encode_words(uint8_t *buf, int len)
{
    return scramble_words<sub_then_xor, 64, group_period<sub_then_xor, encode_group>>(buf, len, cypher4_xor_table,
                                                                                     cypher4_add_table);
}

int cypher4_decode_words(uint8_t *buf, int len)
{
    return scramble_words<xor_then_add, 64, group_period<xor_then_add, decode_group>>(buf, len, cypher4_xor_table,
                                                                                     cypher4_add_table);
}
