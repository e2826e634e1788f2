// Scrambler 4 with SSSE3: reversing the 16 bytes of a half group is one
// byte shuffle, where plain SSE2 needs six word shuffles and shifts.
#include "codec/scrambler_paths.h"

#include "codec/scrambler.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// Enables SSSE3 for the marked functions alone, so the rest of the file still builds for the base
// target.
#define SSSE3 __attribute__((target("ssse3")))

namespace {

struct period {
    __m128i v[4];
};

struct keys {
    period x, a;
};

SSSE3 inline period load(const uint8_t *p)
{
    period r;
    for (int k = 0; k < 4; k++)
        r.v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
    return r;
}

SSSE3 inline void store(uint8_t *p, const period &r)
{
    for (int k = 0; k < 4; k++)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 16 * k), r.v[k]);
}

SSSE3 inline __m128i reversed(__m128i v)
{
    return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

} // namespace

bool scrambler_ssse3_ok()
{
    static const bool ok = __builtin_cpu_supports("ssse3");
    return ok;
}

SSSE3 void cypher4_encode_ssse3(uint8_t *buf, int len)
{
    period x = load(cypher4_xor_table), a = load(cypher4_add_table);
    // A len of 0 leaves buf alone, which cypher4_encode relies on when the processor has no SSSE3.
    for (int i = 0; i < len; i += 64) {
        period p = load(buf + i);
        for (int k = 0; k < 4; k++)
            p.v[k] = _mm_xor_si128(_mm_sub_epi8(p.v[k], a.v[k]), x.v[k]);
        // Within each 32-byte group, byte i of the first half becomes in[31-i] - in[i] modulo 256,
        // and out[16+i] becomes in[15-i]. With in[0]=5 and in[31]=3, out[0] is 254 and out[31] is
        // 5.
        for (int g = 0; g < 4; g += 2) {
            __m128i lo = p.v[g], hi = p.v[g + 1];
            p.v[g] = _mm_sub_epi8(reversed(hi), lo);
            p.v[g + 1] = reversed(lo);
        }
        store(buf + i, p);
    }
}

SSSE3 void cypher4_decode_ssse3(uint8_t *buf, int len)
{
    period x = load(cypher4_xor_table), a = load(cypher4_add_table);
    for (int i = 0; i < len; i += 64) {
        period p = load(buf + i);
        // The fold is undone before the keys, the reverse of encoding. From 254 at byte 0 and 5 at
        // byte 31, byte 0 returns to 5 and byte 31 to 254 + 5 = 3 modulo 256.
        for (int g = 0; g < 4; g += 2) {
            __m128i lo = p.v[g], hi = p.v[g + 1];
            p.v[g] = reversed(hi);
            p.v[g + 1] = _mm_add_epi8(reversed(lo), hi);
        }
        for (int k = 0; k < 4; k++)
            p.v[k] = _mm_add_epi8(_mm_xor_si128(p.v[k], x.v[k]), a.v[k]);
        store(buf + i, p);
    }
}

#else

bool scrambler_ssse3_ok() { return false; }
// Empty bodies suffice: with scrambler_ssse3_ok false, the portable path gets the whole buffer.
void cypher4_encode_ssse3(uint8_t *, int) {}
void cypher4_decode_ssse3(uint8_t *, int) {}

#endif
