#include "image/checksum.h"

#include <array>
#include <cstring>

#include "base/say.h"
#include "image/checksum_paths.h"
#include "image/rom_image.h"

namespace {

constexpr uint32_t CRC32_POLY = 0xedb88320;

// tables[0] is the classic byte table; tables[k][b] is the CRC of byte b
// followed by k zero bytes, so eight bytes fold in with eight lookups.
using crc_tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr uint32_t crc_byte(uint32_t c)
{
    for (int k = 0; k < 8; k++)
        c = c & 1 ? (c >> 1) ^ CRC32_POLY : c >> 1;
    return c;
}

constexpr crc_tables make_tables()
{
    crc_tables t{};
    for (uint32_t b = 0; b < 256; b++)
        t[0][b] = crc_byte(b);
    for (uint32_t b = 0; b < 256; b++)
        for (int k = 1; k < 8; k++)
            t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xff];
    return t;
}

constexpr crc_tables tables = make_tables();

// One pass of eight lookups has to wait for the previous pass, so long
// buffers run four lanes of LANE bytes side by side and join them: the
// state of a lane moves past the LANE bytes of the next one as if they were
// zeros (the CRC register is linear), which shift_tables does in four
// lookups.
constexpr uint32_t LANE = 256;
using shift_tables = std::array<std::array<uint32_t, 256>, 4>;

constexpr uint32_t past_zeros(uint32_t c, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        c = crc_byte(c & 0xff) ^ (c >> 8);
    return c;
}

constexpr shift_tables make_shift_tables()
{
    uint32_t bit[32] = {};
    for (int i = 0; i < 32; i++)
        bit[i] = past_zeros(uint32_t(1) << i, LANE);
    shift_tables t{};
    for (int k = 0; k < 4; k++)
        for (uint32_t b = 0; b < 256; b++)
            for (int j = 0; j < 8; j++)
                if (b >> j & 1)
                    t[k][b] ^= bit[8 * k + j];
    return t;
}

constexpr shift_tables lane_shift = make_shift_tables();

inline uint32_t shift_past_lane(uint32_t c)
{
    return lane_shift[0][c & 0xff] ^ lane_shift[1][(c >> 8) & 0xff] ^
           lane_shift[2][(c >> 16) & 0xff] ^ lane_shift[3][c >> 24];
}

// The buffers are 4-byte aligned and every step moves by a multiple of 4:
// telling the compiler so makes this one word load on cores without
// unaligned loads (ARMv5), instead of a call to memcpy.
template <typename Word> inline Word load_le(const uint8_t *p)
{
    Word v;
    memcpy(&v, __builtin_assume_aligned(p, 4), sizeof v);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = sizeof v == 8 ? Word(__builtin_bswap64(v)) : Word(__builtin_bswap32(uint32_t(v)));
#endif
    return v;
}

inline uint32_t load_le32(const uint8_t *p) { return load_le<uint32_t>(p); }

inline uint32_t crc_eight(uint32_t c, const uint8_t *p)
{
    uint32_t lo = c ^ load_le32(p);
    uint32_t hi = load_le32(p + 4);
    return tables[7][lo & 0xff] ^ tables[6][(lo >> 8) & 0xff] ^ tables[5][(lo >> 16) & 0xff] ^
           tables[4][lo >> 24] ^ tables[3][hi & 0xff] ^ tables[2][(hi >> 8) & 0xff] ^
           tables[1][(hi >> 16) & 0xff] ^ tables[0][hi >> 24];
}

// The register after 4 * LANE bytes.
inline uint32_t crc_four_lanes(uint32_t c, const uint8_t *p)
{
    uint32_t a = c, b = 0, d = 0, e = 0;
    for (uint32_t i = 0; i < LANE; i += 8) {
        a = crc_eight(a, p + i);
        b = crc_eight(b, p + LANE + i);
        d = crc_eight(d, p + 2 * LANE + i);
        e = crc_eight(e, p + 3 * LANE + i);
    }
    return shift_past_lane(shift_past_lane(shift_past_lane(a) ^ b) ^ d) ^ e;
}

// Four lookups a word, each through a table address of its own: four
// addresses, the state and the words fit in an ARMv5 core's registers,
// where eight tables do not.
struct four_tables {
    const uint32_t *t[4];
    four_tables()
    {
        for (int k = 0; k < 4; k++) {
            t[k] = tables[k].data();
            // Kept in a register: otherwise the compiler reaches all four
            // from one base, an addition more for every lookup.
            asm("" : "+r"(t[k]));
        }
    }
    uint32_t word(uint32_t c, const uint8_t *p) const
    {
        uint32_t w = c ^ load_le32(p);
        return t[3][w & 0xff] ^ t[2][(w >> 8) & 0xff] ^ t[1][(w >> 16) & 0xff] ^ t[0][w >> 24];
    }
};

// What is left after the lanes: eight bytes a step, then single bytes.
inline uint32_t crc_eights(uint32_t c, const uint8_t *p, uint32_t len)
{
    for (; len >= 8; len -= 8, p += 8)
        c = crc_eight(c, p);
    for (; len; len--, p++)
        c = tables[0][(c ^ *p) & 0xff] ^ (c >> 8);
    return c;
}

// A word a step: the even and odd bytes of each word go into 16-bit lanes,
// which hold 128 steps of 2 * 255 before they could carry.
constexpr uint32_t SUM_WORDS_PER_FOLD = 128;

template <typename Word> uint32_t sum_words(const uint8_t *p, uint32_t words)
{
    constexpr Word even_bytes = Word(0x00ff00ff00ff00ffull);
    Word lanes = 0;
    for (uint32_t i = 0; i < words; i++) {
        Word w = load_le<Word>(p + i * sizeof(Word));
        lanes += (w & even_bytes) + ((w >> 8) & even_bytes);
    }
    uint32_t sum = 0;
    for (unsigned shift = 0; shift < 8 * sizeof(Word); shift += 16)
        sum += uint32_t(lanes >> shift & 0xffff);
    return sum;
}

template <typename Word> uint32_t sum_bytes(uint32_t sum, const uint8_t *p, uint32_t len)
{
    constexpr uint32_t fold_bytes = SUM_WORDS_PER_FOLD * sizeof(Word);
    for (; len >= sizeof(Word); ) {
        uint32_t bytes = len < fold_bytes ? len - len % sizeof(Word) : fold_bytes;
        sum += sum_words<Word>(p, bytes / sizeof(Word));
        p += bytes;
        len -= bytes;
    }
    for (uint32_t i = 0; i < len; i++)
        sum += p[i];
    return sum;
}

bool unaligned(const void *buf)
{
    return reinterpret_cast<uintptr_t>(buf) & 3;
}

constexpr bool wide_core = sizeof(void *) >= 8;

} // namespace

uint32_t crc32_four_lanes(uint32_t crc, const uint8_t *p, uint32_t len)
{
    uint32_t c = ~crc;
    for (; len >= 4 * LANE; len -= 4 * LANE, p += 4 * LANE)
        c = crc_four_lanes(c, p);
    return ~crc_eights(c, p, len);
}

uint32_t crc32_one_lane(uint32_t crc, const uint8_t *p, uint32_t len)
{
    const four_tables t;
    uint32_t c = ~crc;
    for (; len >= 8; len -= 8, p += 8)
        c = t.word(t.word(c, p), p + 4);
    return ~crc_eights(c, p, len);
}

uint32_t sum32_wide(uint32_t sum, const uint8_t *p, uint32_t len) { return sum_bytes<uint64_t>(sum, p, len); }

uint32_t sum32_narrow(uint32_t sum, const uint8_t *p, uint32_t len) { return sum_bytes<uint32_t>(sum, p, len); }

uint32_t crc32(uint32_t crc, const void *buf, uint32_t len)
{
    if (unaligned(buf)) {
        say("unalign address for crc32(...),gave up!\n");
        return 0xffffffff;
    }
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    return wide_core ? crc32_four_lanes(crc, p, len) : crc32_one_lane(crc, p, len);
}

uint32_t sum32(uint32_t sum, const void *buf, uint32_t len)
{
    if (unaligned(buf)) {
        say("unalign address for sum32(...),gave up!\n");
        return 0xffffffff;
    }
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    return wide_core ? sum32_wide(sum, p, len) : sum32_narrow(sum, p, len);
}

uint32_t header_crc(const void *header, uint32_t hsize)
{
    // The CRC runs over the header as stored with its hcrc word read as zero:
    // the bytes before the word, four zeros, then the rest.
    static const uint32_t zero_word = 0;
    const uint8_t *h = static_cast<const uint8_t *>(header);
    constexpr uint32_t after_hcrc = HCRC_OFFSET + 4;
    uint32_t before = hsize < HCRC_OFFSET ? hsize : HCRC_OFFSET;
    uint32_t zeros = hsize < after_hcrc ? hsize - before : 4;
    uint32_t crc = crc32(0, h, before);
    crc = crc32(crc, &zero_word, zeros);
    return hsize > after_hcrc ? crc32(crc, h + after_hcrc, hsize - after_hcrc) : crc;
}
