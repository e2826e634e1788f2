/*
 * Pins down the container format that rle_encode() writes: a 48-byte little-endian header, then
 * records made of a two-byte length, a kind, 0xff and the data. One test compares a whole
 * container byte for byte, and the shape table checks how input is divided into literals and runs.
 * The rest covers refusals, where neither the output nor the caller's room value may change, and a
 * container that outgrows its room halfway.
 */
#include <cctype>
#include <cstring>

#include "pack_test_util.h"

namespace {

bytes repeat(size_t n, uint8_t b)
{
    return bytes(n, b);
}

bytes operator+(bytes a, const bytes &b)
{
    // a is a copy, so the left operand stays as it was and chained sums work on temporaries.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes text(const char *s)
{
    return bytes(s, s + strlen(s));
}

TEST(RleEncode, NineteenByteExampleByteForByte)
{
    bytes input = text("ABCDEFG") + repeat(10, 'H') + text("IJ");
    bytes c = rle_of(input, 6, 1024);
    // A literal stores its bytes and a run stores its byte once, so the records take 11 + 5 + 6 =
    // 22 bytes and the total at offset 28 is 48 + 22 = 70.
    bytes records = {7, 0, 1, 0xff, 'A', 'B', 'C', 'D', 'E', 'F', 'G', //
                     10, 0, 2, 0xff, 'H',                               //
                     2, 0, 1, 0xff, 'I', 'J'};
    bytes header = {0x5c, 0x92, 0x1a, 0x8d, 1, 0, 0, 0, 48, 0, 0, 0, 0, 0, 0, 0,
                    0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 19, 0, 0, 0,
                    70, 0, 0, 0, 3, 0, 0, 0, 6, 0, 0, 0, 0, 4, 0, 0, 4, 0, 0, 0};
    EXPECT_EQ(c, header + records);
}

struct shape_case {
    const char *what;
    bytes input;
    uint32_t min_run, max_record;
    std::vector<rle_rec> records;
};

void PrintTo(const shape_case &c, std::ostream *os) { *os << c.what; }

class RleShapes : public testing::TestWithParam<shape_case> {};

TEST_P(RleShapes, RecordsAsTheFormatChoosesThem)
{
    const shape_case &c = GetParam();
    bytes out = rle_of(c.input, c.min_run, c.max_record);
    EXPECT_EQ(records_of(out), c.records);
    // The header words are the input size at 24, the container size at 28 and the record count at
    // 32.
    EXPECT_EQ(le_word(out, 32), c.records.size());
    EXPECT_EQ(le_word(out, 28), out.size());
    EXPECT_EQ(le_word(out, 24), c.input.size());
}

const rle_rec L(uint32_t n) { return {RLE_KIND_LITERAL, n}; }
const rle_rec R(uint32_t n) { return {RLE_KIND_RUN, n}; }

// Input is handled in segments of max_record bytes, and what is equal up to a segment end becomes
// a run even below min_run. With 15 a's, two b's and a limit of 16, the first b is the last byte
// of its segment and gives R(1); the second stands alone in the next one and gives L(1), like the
// single x. The length field has two bytes, hence the cut at 65535: 70000 - 65535 leaves 4465.
INSTANTIATE_TEST_SUITE_P(
    Cases, RleShapes,
    testing::Values(
        shape_case{"one byte", text("x"), 6, 1024, {L(1)}},
        shape_case{"five equal stay literal", text("ab") + repeat(5, 'z') + text("cd"), 6, 1024,
                   {L(9)}},
        shape_case{"six equal become a run", text("ab") + repeat(6, 'z') + text("cd"), 6, 1024,
                   {L(2), R(6), L(2)}},
        shape_case{"no run crosses max_record", repeat(40, 'q'), 6, 16, {R(16), R(16), R(8)}},
        shape_case{"a segment end makes short runs", repeat(14, 'A') + repeat(2, 'B') + text("C"),
                   6, 16, {R(14), R(2), L(1)}},
        shape_case{"min_run 3 is raised to 6", text("a") + repeat(4, 'z') + text("b"), 3, 1024,
                   {L(6)}},
        shape_case{"a literal stops at max_record", text("abcdefghijklmnopqrs"), 6, 16,
                   {L(16), L(3)}},
        shape_case{"one byte left of a segment", repeat(15, 'a') + text("bb"), 6, 16,
                   {R(15), R(1), L(1)}},
        shape_case{"max_record above 65535 is cut", repeat(70000, 7), 6, 100000,
                   {R(65535), R(4465)}}),
    [](const testing::TestParamInfo<shape_case> &i) {
        // Test names may hold only letters, digits and underscores, so the spaces of the
        // descriptions are replaced.
        std::string n = i.param.what;
        for (char &ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(RleEncode, StoresTheAdjustedParameters)
{
    // Both parameters are out of range: 2 is raised to 6, and 1 << 20 is cut to 65535. The header
    // stores the values used, not those passed.
    bytes out = rle_of(text("abcdefgh"), 2, 1 << 20);
    EXPECT_EQ(le_word(out, 36), 6u);
    EXPECT_EQ(le_word(out, 40), 65535u);
}

struct refusal_case {
    const char *what;
    uint32_t input_len, room, min_run, max_record;
    int result;
};

void PrintTo(const refusal_case &c, std::ostream *os) { *os << c.what; }

class RleRefusals : public testing::TestWithParam<refusal_case> {};

// A refused encoding writes nothing and leaves the room as it was.
TEST_P(RleRefusals, FailBeforeWriting)
{
    const refusal_case &c = GetParam();
    bytes input(c.input_len, 'a');
    bytes out(200, 0xee);
    uint32_t room = c.room;
    EXPECT_EQ(rle_encode(input.data(), int32_t(input.size()), out.data(), &room, c.min_run,
                         c.max_record, 0, 0),
              c.result);
    EXPECT_EQ(room, c.room);
    EXPECT_EQ(out, bytes(200, 0xee));
}

// 47 is one byte short of the header. The 60 equal bytes would pack into 53, yet a room of 59 is
// refused because it has to hold at least the input length. Empty input counts as a bad argument
// and gives -22 instead of -14.
INSTANTIATE_TEST_SUITE_P(Cases, RleRefusals,
                         testing::Values(refusal_case{"room of 47", 10, 47, 6, 1024, -14},
                                         refusal_case{"room below the input", 60, 59, 6, 1024, -14},
                                         refusal_case{"max_record below min_run", 10, 200, 6, 4, -14},
                                         refusal_case{"empty input", 0, 200, 6, 1024, -22}));

TEST(RleEncode, MissingBuffersAreRefused)
{
    uint8_t in[4] = {1, 2, 3, 4}, out[64];
    uint32_t room = sizeof out;
    EXPECT_EQ(rle_encode(nullptr, 4, out, &room, 6, 1024, 0, 0), -22);
    EXPECT_EQ(rle_encode(in, 4, nullptr, &room, 6, 1024, 0, 0), -22);
    EXPECT_EQ(rle_encode(in, 4, out, nullptr, 6, 1024, 0, 0), -22);
}

// Alternating one-byte literals and runs grow the container past its input:
// the encoder stops at the room instead of writing beyond it.
TEST(RleEncode, ContainerThatWouldNotFitFailsWithinTheRoom)
{
    // Each x and its run of six take 7 input bytes but two 5-byte records, so 140 bytes would need
    // 48 + 200 = 248.
    bytes input;
    for (int i = 0; i < 20; i++)
        input = input + text("x") + repeat(6, uint8_t('0' + i % 10));
    bytes out(input.size() + 64, 0xee);
    uint32_t room = uint32_t(input.size());
    EXPECT_EQ(rle_encode(input.data(), int32_t(input.size()), out.data(), &room, 6, 1024, 0, 0), -14);
    EXPECT_EQ(room, input.size());
    // Only the 64 bytes behind the room are checked; those inside may have been written before the
    // encoder stopped.
    EXPECT_EQ(bytes(out.begin() + input.size(), out.end()), bytes(64, 0xee));
}

} // namespace
