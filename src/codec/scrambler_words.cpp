// Scrambler 4 in 32-bit words, for cores without a vector unit (ARMv5): the
// byte-wise additions and subtractions go four bytes at a time with the
// carries kept inside each byte, and a 16-byte half is reversed as its four
// words in reverse order, each byte-swapped. Both hold on either byte order.
#include <cstring>

#include "codec/scrambler.h"
#include "codec/scrambler_paths.h"

namespace {

constexpr uint32_t LOW7 = 0x7f7f7f7f;
constexpr uint32_t HIGH = 0x80808080;
constexpr int PERIOD = 64;
constexpr int GROUP = 32;

// Each byte of a plus (minus) the byte of b, modulo 256.
inline uint32_t add_bytes(uint32_t a, uint32_t b) { return ((a & LOW7) + (b & LOW7)) ^ ((a ^ b) & HIGH); }
inline uint32_t sub_bytes(uint32_t a, uint32_t b) { return ((a | HIGH) - (b & LOW7)) ^ ((a ^ ~b) & HIGH); }

inline uint32_t swapped(uint32_t w) { return __builtin_bswap32(w); }

// The key of one word, with the parts of the byte-wise operations that
// depend on the key alone worked out once; side by side, so that one
// multiple load can fetch them.
struct word_key {
    uint32_t x, add_low, xor_add_high;
};

struct period_keys {
    word_key k[PERIOD / 4];
    period_keys()
    {
        for (int i = 0; i < PERIOD / 4; i++) {
            uint32_t x, a;
            memcpy(&x, cypher4_xor_table + 4 * i, 4);
            memcpy(&a, cypher4_add_table + 4 * i, 4);
            k[i] = {x, a & LOW7, (x ^ a) & HIGH};
        }
    }
};

// (v ^ x) + a byte-wise: add_bytes with its key parts taken from k.
inline uint32_t decode_key(uint32_t v, const word_key &k)
{
    return (((v ^ k.x) & LOW7) + k.add_low) ^ ((v & HIGH) ^ k.xor_add_high);
}

// (v - a) ^ x byte-wise.
inline uint32_t encode_key(uint32_t v, const word_key &k)
{
    uint32_t a = k.add_low | ((k.xor_add_high ^ k.x) & HIGH);
    return sub_bytes(v, a) ^ k.x;
}

inline uint32_t load(const uint8_t *p)
{
    uint32_t w;
    memcpy(&w, __builtin_assume_aligned(p, 4), 4);
    return w;
}

inline void store(uint8_t *p, uint32_t w) { memcpy(__builtin_assume_aligned(p, 4), &w, 4); }

// A group of 32 bytes at a 4-byte aligned address, keyed by k[0..7]; its
// halves are folded only when the group is whole. The fold reverses the
// group, the first half coming out as the differences to its mirror
// partners; unfolding undoes that. Word i of the first half and word 3 - i
// of the second are mirror partners: each pair is read and written on its
// own, which keeps few words in registers at a time.
__attribute__((always_inline)) inline void encode_group(uint8_t *p, bool whole, const word_key *k)
{
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
        uint8_t *lo = p + 4 * i, *hi = p + 28 - 4 * i;
        uint32_t l = encode_key(load(lo), k[i]), h = encode_key(load(hi), k[7 - i]);
        store(lo, whole ? sub_bytes(swapped(h), l) : l);
        store(hi, whole ? swapped(l) : h);
        asm("" ::: "memory");
    }
}

__attribute__((always_inline)) inline void decode_group(uint8_t *p, bool whole, const word_key *k)
{
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
        uint8_t *lo = p + 4 * i, *hi = p + 28 - 4 * i;
        uint32_t l = load(lo), h = load(hi);
        store(lo, decode_key(whole ? swapped(h) : l, k[i]));
        store(hi, decode_key(whole ? add_bytes(swapped(l), h) : h, k[7 - i]));
        asm("" ::: "memory");
    }
}

using group_fn = void (*)(uint8_t *p, bool whole, const word_key *k);

// The periods from buf on, each through an aligned copy (zero-padded), of
// which only the real bytes go back: for an unaligned buffer, and for a
// short last period.
void through_copies(uint8_t *buf, int len, const period_keys &keys, group_fn group)
{
    for (int i = 0; i < len; i += PERIOD) {
        int n = len - i < PERIOD ? len - i : PERIOD;
        alignas(4) uint8_t copy[PERIOD] = {};
        memcpy(copy, buf + i, size_t(n));
        group(copy, n >= GROUP, keys.k);
        group(copy + GROUP, n >= PERIOD, keys.k + GROUP / 4);
        memcpy(buf + i, copy, size_t(n));
    }
}

// The whole periods of a 4-byte aligned buffer in place (the group inlined
// into the loop), the rest through copies.
template <group_fn Group> int scramble_words(uint8_t *buf, int len)
{
    if (len <= 0)
        return len;
    const period_keys keys;
    int done = 0;
    if ((reinterpret_cast<uintptr_t>(buf) & 3) == 0)
        for (; len - done >= PERIOD; done += PERIOD) {
            Group(buf + done, true, keys.k);
            Group(buf + done + GROUP, true, keys.k + GROUP / 4);
        }
    through_copies(buf + done, len - done, keys, Group);
    return len;
}

} // namespace

int cypher4_encode_words(uint8_t *buf, int len) { return scramble_words<encode_group>(buf, len); }

int cypher4_decode_words(uint8_t *buf, int len) { return scramble_words<decode_group>(buf, len); }
