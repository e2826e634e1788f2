// The scramblers against a byte-by-byte rendering of their definition.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/scrambler.h"
#include "codec/scrambler_paths.h"
#include "codec_fixture.h"

namespace {

typedef std::vector<uint8_t> bytes;

// Straight from the definition, one byte and one pair at a time.
void reference_cypher3(bytes &b, bool encode)
{
    // Encoding applies xor and then add, so decoding has to subtract and then xor. The casts keep
    // each result modulo 256.
    for (size_t i = 0; i < b.size(); i++) {
        size_t k = i % 32;
        b[i] = encode ? uint8_t((b[i] ^ cypher3_xor_table[k]) + cypher3_add_table[k])
                      : uint8_t((b[i] - cypher3_add_table[k]) ^ cypher3_xor_table[k]);
    }
}

void reference_fold(bytes &b, bool fold)
{
    // A remainder shorter than 32 bytes is left alone.
    for (size_t g = 0; g + 32 <= b.size(); g += 32)
        for (size_t j = 0; j < 16; j++) {
            // Byte j is paired with byte 31 - j. Folding moves the front byte to the back and
            // leaves the difference in front; unfolding adds the two to recover the back byte.
            // With a = 10 and c = 3 the pair becomes 249 and 10, and 249 + 10 = 259 is 3 again
            // modulo 256. Both are read first because both places are overwritten.
            uint8_t a = b[g + j], c = b[g + 31 - j];
            b[g + 31 - j] = fold ? a : uint8_t(a + c);
            b[g + j] = fold ? uint8_t(c - a) : c;
        }
}

void reference_cypher4(bytes &b, bool encode)
{
    // Encoding folds last, so decoding has to unfold first, before the key pass changes the bytes.
    if (!encode)
        reference_fold(b, false);
    for (size_t i = 0; i < b.size(); i++) {
        size_t k = i % 64;
        b[i] = encode ? uint8_t(uint8_t(b[i] - cypher4_add_table[k]) ^ cypher4_xor_table[k])
                      : uint8_t((b[i] ^ cypher4_xor_table[k]) + cypher4_add_table[k]);
    }
    if (encode)
        reference_fold(b, true);
}

// One function under test with its counterpart and its definition. encode tells the shared
// reference function which way to go.
struct direction {
    const char *name;
    int (*run)(uint8_t *, int);
    int (*inverse)(uint8_t *, int);
    void (*reference)(bytes &, bool);
    bool encode;
};

const direction directions[] = {
    {"cypher3_encode", cypher3_encode, cypher3_decode, reference_cypher3, true},
    {"cypher3_decode", cypher3_decode, cypher3_encode, reference_cypher3, false},
    {"cypher4_encode", cypher4_encode, cypher4_decode, reference_cypher4, true},
    {"cypher4_decode", cypher4_decode, cypher4_encode, reference_cypher4, false},
    // The vector paths, which the public directions skip where SSSE3 exists
    // or where there is no vector unit, and the 32-bit word paths of cores
    // without one; each paired with the other as its inverse too.
    {"cypher3_encode_portable", cypher3_encode_portable, cypher3_decode_words, reference_cypher3, true},
    {"cypher3_decode_portable", cypher3_decode_portable, cypher3_encode_words, reference_cypher3, false},
    {"cypher3_encode_words", cypher3_encode_words, cypher3_decode_portable, reference_cypher3, true},
    {"cypher3_decode_words", cypher3_decode_words, cypher3_encode_portable, reference_cypher3, false},
    {"cypher4_encode_portable", cypher4_encode_portable, cypher4_decode_words, reference_cypher4, true},
    {"cypher4_decode_portable", cypher4_decode_portable, cypher4_encode_words, reference_cypher4, false},
    {"cypher4_encode_words", cypher4_encode_words, cypher4_decode_portable, reference_cypher4, true},
    {"cypher4_decode_words", cypher4_decode_words, cypher4_encode_portable, reference_cypher4, false},
};

TEST(Scrambler, EveryDirectionMatchesItsDefinitionAndItsInverseForLengths0To200)
{
    // Lengths up to 200 cover inputs without a full 32-byte group, every size of remainder, and
    // three wraps of the 64-byte key period. The seed changes with the length, so each length gets
    // its own input.
    for (const direction &d : directions)
        for (int len = 0; len <= 200; len++) {
            bytes input = pattern_bytes(size_t(len), uint32_t(len) * 7 + 1);
            bytes expected = input, got = input;
            d.reference(expected, d.encode);
            ASSERT_EQ(d.run(got.data(), len), len) << d.name;
            ASSERT_EQ(got, expected) << d.name << " length " << len;
            // Undoing works on the output just checked, so each pair is also shown to restore its
            // input.
            ASSERT_EQ(d.inverse(got.data(), len), len);
            ASSERT_EQ(got, input) << d.name << " undone, length " << len;
        }
}

// The word path works in place on 4-byte aligned buffers and through a copy
// otherwise: every path must give the definition's bytes at any address,
// and touch none beside them.
TEST(Scrambler, EveryDirectionGivesTheSameBytesAtEveryAlignment)
{
    for (const direction &d : directions)
        for (size_t offset = 0; offset < 4; offset++)
            for (int len : {1, 31, 32, 63, 64, 65, 200}) {
                bytes input = pattern_bytes(size_t(len), uint32_t(len) + 3), expected = input;
                d.reference(expected, d.encode);
                bytes room(size_t(len) + 8, 0xa5), expected_room = room;
                memcpy(room.data() + offset, input.data(), size_t(len));
                memcpy(expected_room.data() + offset, expected.data(), size_t(len));
                ASSERT_EQ(d.run(room.data() + offset, len), len);
                ASSERT_EQ(room, expected_room) << d.name << " offset " << offset << " length " << len;
            }
}

TEST(Scrambler, NothingChangesForLengthZeroOrBelow)
{
    // A length of -5 is returned as it came and has to leave the 16 bytes behind the pointer
    // untouched.
    for (const direction &d : directions)
        for (int len : {0, -5}) {
            bytes b = pattern_bytes(16, 3), before = b;
            EXPECT_EQ(d.run(b.data(), len), len) << d.name;
            EXPECT_EQ(b, before) << d.name;
        }
}

// Input whose key pass gives v, so that cypher4_encode shows the fold alone.
bytes before_key_pass(const bytes &v)
{
    // Encoding computes (b - add) ^ xor, so this runs the inverse, (v ^ xor) + add. The key pass
    // then cancels out and leaves v for the fold.
    bytes in(v.size());
    for (size_t i = 0; i < v.size(); i++)
        in[i] = uint8_t((v[i] ^ cypher4_xor_table[i % 64]) + cypher4_add_table[i % 64]);
    return in;
}

TEST(Scrambler, FoldReversesAGroupAndTakesDifferencesInItsFirstHalf)
{
    bytes ramp(32), expected;
    for (int i = 0; i < 32; i++)
        ramp[i] = uint8_t(i);
    // With byte i equal to i, position j holds (31 - j) - j = 31 - 2j after the fold, which gives
    // 31, 29 and so on down to 1.
    for (int v = 31; v >= 1; v -= 2)
        expected.push_back(uint8_t(v));
    // The second half holds the old first half in reverse, from 15 at position 16 to 0 at position
    // 31.
    for (int v = 15; v >= 0; v--)
        expected.push_back(uint8_t(v));
    bytes b = before_key_pass(ramp);
    cypher4_encode(b.data(), 32);
    EXPECT_EQ(b, expected);

    bytes same = before_key_pass(bytes(32, 0x5a));
    cypher4_encode(same.data(), 32);
    // Equal bytes have a difference of 0, so the first half turns to zeros and the second keeps
    // 0x5a.
    bytes folded(16, 0);
    folded.insert(folded.end(), 16, 0x5a);
    EXPECT_EQ(same, folded);
}

TEST(Scrambler, OnlyCompleteGroupsAreFolded)
{
    bytes ramp(33);
    for (int i = 0; i < 33; i++)
        ramp[i] = uint8_t(i);
    bytes b = before_key_pass(ramp);
    cypher4_encode(b.data(), 31);  // no group: the key pass alone
    EXPECT_EQ(bytes(b.begin(), b.begin() + 31), bytes(ramp.begin(), ramp.begin() + 31));

    // Built anew because the call above encoded b in place.
    b = before_key_pass(ramp);
    cypher4_encode(b.data(), 33);
    EXPECT_EQ(b[0], 31);
    EXPECT_EQ(b[31], 0);
    EXPECT_EQ(b[32], 32) << "the byte after the group gets the key pass with key index 32";
}

TEST(Scrambler, PiecesOfAMultipleOf64GiveTheSameBytesAsOneCall)
{
    for (const direction &d : directions) {
        bytes whole = pattern_bytes(200, 11), pieces = whole, halves = whole;
        d.run(whole.data(), 200);
        // 128 is a multiple of both the 64-byte key period and the 32-byte group, so the second
        // call starts at the key index and group boundary that one long call would have there.
        d.run(pieces.data(), 128);
        d.run(pieces.data() + 128, 72);
        EXPECT_EQ(pieces, whole) << d.name;
        // Byte 100 would have key index 36 in a 64-byte period, or 4 in a 32-byte one. The second
        // call starts at 0 instead, so the bytes differ.
        d.run(halves.data(), 100);
        d.run(halves.data() + 100, 100);
        EXPECT_NE(halves, whole) << d.name << ": positions restart at every call";
    }
}

TEST(Scrambler, Cypher3KeysEachByteByItsPositionModulo32)
{
    // Two equal halves of 32 bytes meet the same keys and so have to encode to equal halves.
    bytes half = pattern_bytes(32, 5), b = half;
    b.insert(b.end(), half.begin(), half.end());
    cypher3_encode(b.data(), 64);
    EXPECT_EQ(bytes(b.begin(), b.begin() + 32), bytes(b.begin() + 32, b.end()));
    EXPECT_NE(bytes(b.begin(), b.begin() + 32), half);
}

// Key mixing changes process-wide tables: every case restores them.
struct saved_tables {
    // Holds the tables in a fixed order: cypher3 xor at 0, cypher3 add at 32, cypher4 xor at 64
    // and cypher4 add at 128. Constructor, destructor and the mixing test all rely on these
    // offsets.
    uint8_t t[192];
    saved_tables()
    {
        memcpy(t, cypher3_xor_table, 32);
        memcpy(t + 32, cypher3_add_table, 32);
        memcpy(t + 64, cypher4_xor_table, 64);
        memcpy(t + 128, cypher4_add_table, 64);
    }
    // Takes a second snapshot of the live tables and compares it with this one. The temporary's
    // destructor writes back the values it has just read, so the tables stay as they are.
    bool unchanged() const { return saved_tables().same_as(*this); }
    bool same_as(const saved_tables &o) const { return memcmp(t, o.t, sizeof t) == 0; }
    // Runs on every way out of a test, also when an ASSERT returns early, so a mixed key does not
    // reach the next case.
    ~saved_tables()
    {
        memcpy(cypher3_xor_table, t, 32);
        memcpy(cypher3_add_table, t + 32, 32);
        memcpy(cypher4_xor_table, t + 64, 64);
        memcpy(cypher4_add_table, t + 128, 64);
    }
};

TEST(ScramblerKey, AnAbsentOrEmptyKeyLeavesTheTables)
{
    saved_tables saved;
    const uint8_t key[] = {1, 2, 3};
    // A null pointer, a length of 0 and a negative length all return 0, while a key that is used
    // returns its length.
    EXPECT_EQ(cypher3_set_key(nullptr, 3), 0);
    EXPECT_EQ(cypher3_set_key(key, 0), 0);
    EXPECT_EQ(cypher4_set_key(key, -1), 0);
    EXPECT_TRUE(saved.unchanged());
}

TEST(ScramblerKey, MixingFollowsTheKeyRepeatedOverTheTable)
{
    saved_tables saved;
    bytes input = pattern_bytes(150, 9), unmixed = input;
    // Has to run before the keys are set, since it records what the original tables give.
    cypher4_encode(unmixed.data(), 150);
    // Three bytes do not divide 32 or 64, so the repeat is cut off at the end of each table. The
    // values 0x81 and 0xff make sums and differences pass the range of a byte.
    const uint8_t key[] = {0x10, 0x81, 0xff};
    ASSERT_EQ(cypher3_set_key(key, 3), 3);
    ASSERT_EQ(cypher4_set_key(key, 3), 3);
    for (int i = 0; i < 32; i++) {
        // Expected values come from the saved tables. The xor table is mixed by adding the key
        // here and by subtracting it in cypher4, while both add tables are mixed by xor.
        EXPECT_EQ(cypher3_xor_table[i], uint8_t(saved.t[i] + key[i % 3])) << i;
        EXPECT_EQ(cypher3_add_table[i], uint8_t(saved.t[32 + i] ^ key[i % 3])) << i;
    }
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(cypher4_xor_table[i], uint8_t(saved.t[64 + i] - key[i % 3])) << i;
        EXPECT_EQ(cypher4_add_table[i], uint8_t(saved.t[128 + i] ^ key[i % 3])) << i;
    }
    bytes b = input;
    cypher4_encode(b.data(), 150);
    EXPECT_NE(b, unmixed);
    cypher4_decode(b.data(), 150);
    EXPECT_EQ(b, input) << "the mixed tables still form a pair of inverses";
}

// Every path reads the tables at each call: none may keep keys it made from
// the tables as they were before the mixing.
TEST(ScramblerKey, EveryPathFollowsTheMixedTables)
{
    saved_tables saved;
    bytes input = pattern_bytes(200, 13);
    for (const direction &d : directions) {
        bytes b = input;
        d.run(b.data(), 200);
    }
    const uint8_t key[] = {0x5c, 0x03};
    ASSERT_EQ(cypher3_set_key(key, 2), 2);
    ASSERT_EQ(cypher4_set_key(key, 2), 2);
    for (const direction &d : directions) {
        bytes expected = input, got = input;
        d.reference(expected, d.encode);
        d.run(got.data(), 200);
        EXPECT_EQ(got, expected) << d.name;
    }
}

} // namespace
