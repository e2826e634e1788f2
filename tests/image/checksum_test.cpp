#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "image/checksum.h"
#include "image/checksum_paths.h"
#include "image/rom_image.h"

namespace {

// The plain definition: one byte per step, table built on the spot.
uint32_t crc32_bytewise(uint32_t crc, const uint8_t *p, size_t len)
{
    uint32_t table[256];
    for (uint32_t b = 0; b < 256; b++) {
        // Eight shifts reduce the byte value by the reflected CRC-32 polynomial, giving the table
        // entry for that byte.
        uint32_t c = b;
        for (int k = 0; k < 8; k++)
            c = c & 1 ? (c >> 1) ^ 0xedb88320 : c >> 1;
        table[b] = c;
    }
    // The inversion here and the one on return cancel between calls, so a finished CRC can be
    // passed in as the next start value, and zero bytes give the start value back.
    uint32_t c = ~crc;
    for (size_t i = 0; i < len; i++)
        c = table[(c ^ p[i]) & 0xff] ^ (c >> 8);
    return ~c;
}

// Heap buffers are aligned, as every caller's buffer is.
std::vector<uint8_t> random_bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t &b : v)
        b = uint8_t(gen());
    return v;
}

std::vector<uint8_t> bytes_of(const char *text)
{
    return std::vector<uint8_t>(text, text + strlen(text));
}

} // namespace

TEST(Crc32, CheckValue)
{
    std::vector<uint8_t> data = bytes_of("123456789");
    EXPECT_EQ(crc32(0, data.data(), uint32_t(data.size())), 0xCBF43926u);
}

TEST(Crc32, EmptyBufferKeepsTheStartValue)
{
    std::vector<uint8_t> data(8);
    EXPECT_EQ(crc32(0, data.data(), 0), 0u);
    EXPECT_EQ(crc32(0x12345678, data.data(), 0), 0x12345678u);
}

TEST(Crc32, EightAtATimeEqualsByteByByte)
{
    std::vector<uint8_t> data = random_bytes(70000, 1);
    // Running through every length covers all remainders of an eight-byte step. ASSERT stops at
    // the first mismatch, since later lengths would likely fail too.
    for (uint32_t len = 0; len <= 4200; len++)
        ASSERT_EQ(crc32(0x5a5a1234, data.data(), len), crc32_bytewise(0x5a5a1234, data.data(), len))
            << "len " << len;
    for (uint32_t len : {65535u, 65536u, 65537u, 69999u})
        for (uint32_t start : {0u, 0xffffffffu})
            EXPECT_EQ(crc32(start, data.data(), len), crc32_bytewise(start, data.data(), len))
                << "len " << len << " start " << start;
}

// crc32 and sum32 take one of two paths by target; both are checked here
// on every target, against the check value and the byte-by-byte results,
// around the four-lane blocks (1024 bytes) and the sums' folds (512 and
// 1024 bytes).
TEST(ChecksumPaths, BothPathsOfEachGiveTheByteByByteResult)
{
    struct path {
        const char *name;
        uint32_t (*fn)(uint32_t, const uint8_t *, uint32_t);
        bool crc;
    };
    const path paths[] = {
        {"crc32_four_lanes", crc32_four_lanes, true},
        {"crc32_one_lane", crc32_one_lane, true},
        {"sum32_wide", sum32_wide, false},
        {"sum32_narrow", sum32_narrow, false},
    };
    std::vector<uint8_t> check = bytes_of("123456789");
    EXPECT_EQ(crc32_four_lanes(0, check.data(), 9), 0xCBF43926u);
    EXPECT_EQ(crc32_one_lane(0, check.data(), 9), 0xCBF43926u);
    for (uint8_t fill : {uint8_t(0), uint8_t(0xff)}) {
        std::vector<uint8_t> data = random_bytes(9000, 4);
        if (fill)
            std::fill(data.begin(), data.end(), fill);
        for (const path &p : paths)
            for (uint32_t len : {0u, 1u, 4u, 7u, 8u, 9u, 511u, 512u, 513u, 1023u, 1024u, 1025u, 2049u, 4100u, 9000u}) {
                uint32_t start = 0x5a5a1234;
                uint32_t expected = start;
                if (p.crc)
                    expected = crc32_bytewise(start, data.data(), len);
                else
                    for (uint32_t i = 0; i < len; i++)
                        expected += data[i];
                EXPECT_EQ(p.fn(start, data.data(), len), expected)
                    << p.name << " length " << len << " fill " << int(fill);
            }
    }
}

TEST(Crc32, PiecesChainToTheWhole)
{
    std::vector<uint8_t> data = random_bytes(1000, 2);
    uint32_t whole = crc32(0, data.data(), uint32_t(data.size()));
    for (size_t cut : {size_t(0), size_t(1), size_t(5), size_t(8), size_t(333), size_t(999)}) {
        // Both pieces are copied into buffers of their own: a pointer into data at cut 1, 5 or 333
        // would be unaligned and crc32 would refuse it.
        std::vector<uint8_t> head(data.begin(), data.begin() + long(cut));
        std::vector<uint8_t> tail(data.begin() + long(cut), data.end());
        uint32_t c = crc32(0, head.data(), uint32_t(head.size()));
        EXPECT_EQ(crc32(c, tail.data(), uint32_t(tail.size())), whole) << "cut " << cut;
    }
}

TEST(Sum32, AddsUnsignedBytesAndChains)
{
    std::vector<uint8_t> abc = bytes_of("abc");
    // The codes of a, b and c are 97 + 98 + 99 = 294.
    EXPECT_EQ(sum32(0, abc.data(), 3), 294u);
    std::vector<uint8_t> ff = {0xff, 0xff};
    // 255 + 255 = 510; bytes taken as signed would give -2 instead.
    EXPECT_EQ(sum32(0, ff.data(), 2), 510u);
    EXPECT_EQ(sum32(sum32(0, abc.data(), 3), ff.data(), 2), 804u);
    // 0xffffff00 + 0x1fe passes 2^32 and leaves 0xfe.
    EXPECT_EQ(sum32(0xffffff00u, ff.data(), 2), 0xfeu); // modulo 2^32
}

// Eight bytes a step must give the byte-by-byte sum at every length, also
// where the 16-bit lanes are folded (every 1024 bytes) and at all-0xff data.
TEST(Sum32, EqualsTheByteByByteSum)
{
    // A fill of 0 keeps the random bytes; 0xff replaces them with the largest value a lane can
    // receive per byte.
    for (uint8_t fill : {uint8_t(0), uint8_t(0xff)}) {
        std::vector<uint8_t> data = random_bytes(5000, 9);
        if (fill)
            std::fill(data.begin(), data.end(), fill);
        for (uint32_t len : {0u, 1u, 7u, 8u, 9u, 1023u, 1024u, 1025u, 2048u, 4999u, 5000u}) {
            uint32_t plain = 7;
            for (uint32_t i = 0; i < len; i++)
                plain += data[i];
            EXPECT_EQ(sum32(7, data.data(), len), plain) << "length " << len << " fill " << int(fill);
        }
    }
}

TEST(Checksums, RefuseUnalignedBuffers)
{
    std::vector<uint8_t> data = random_bytes(64, 3);
    struct {
        uint32_t (*fn)(uint32_t, const void *, uint32_t);
        const char *line;
    } cases[] = {
        {crc32, "unalign address for crc32(...),gave up!\n"},
        {sum32, "unalign address for sum32(...),gave up!\n"},
    };
    // The vector starts aligned, so offsets 1 to 3 are the misaligned positions within a 4-byte
    // word. A refusal returns 0xffffffff besides printing its line.
    for (auto &c : cases)
        for (size_t misalign : {1, 2, 3}) {
            testing::internal::CaptureStdout();
            uint32_t r = c.fn(0, data.data() + misalign, 16);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
            EXPECT_EQ(r, 0xffffffffu);
        }
}

TEST(HeaderCrc, TakesTheHcrcWordAsZero)
{
    for (uint32_t hsize : {128u, 100u, 12u, 10u, 4u}) {
        std::vector<uint8_t> header = random_bytes(128, hsize);
        std::vector<uint8_t> zeroed = header;
        // Only the reference copy is cleared; header_crc gets the header with random bytes still
        // in that word and must ignore them itself.
        memset(zeroed.data() + HCRC_OFFSET, 0, 4);
        EXPECT_EQ(header_crc(header.data(), hsize), crc32_bytewise(0, zeroed.data(), hsize))
            << "hsize " << hsize;
    }
}
