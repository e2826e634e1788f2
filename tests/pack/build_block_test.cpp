/*
 * Checks how build_block turns a source file, a start offset and a descriptor into a header
 * followed by a payload padded to 16 bytes. The build helper runs it and keeps the result, the
 * block's bytes and the printed text, and the tests then read header words by offset and compare
 * the payload with the source, a direct encoder call or a decoded stream. Parameterized suites
 * cover the check kinds, the renamed cyphers, the scramblers and the container sizes. The last
 * tests call cypher1_encode and the library's identification functions directly.
 */
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "codec/lzma_codec.h"
#include "codec/scrambler.h"
#include "image/checksum.h"
#include "image/image_file.h"
#include "pack/pack.h"
#include "pack_test_util.h"
#include "support/fixture.h"
#include "support/run.h"

namespace {

// Bytes that vary but compress.
std::string source_bytes(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 7;
    for (size_t i = 0; i < n; i++) {
        // The sequence depends only on n, so every run gets the same bytes. In each 64 bytes, 40
        // are letters from a to h and 24 are zeros, which gives both encoders something to
        // shorten.
        x = x * 1103515245 + 12345;
        s[i] = char(i % 64 < 40 ? 'a' + (x >> 16) % 8 : 0);
    }
    return s;
}

block_desc desc_of(uint32_t cypher, uint32_t flags = 0)
{
    // Value initialization zeroes the members not set below, so a test sees only what it puts in
    // itself.
    block_desc d{};
    d.type = ROM_BLK_T_NAND_RAW;
    d.id = 7;
    strcpy(d.name, "kernel");
    strcpy(d.version, "1.0");
    d.cypher = cypher;
    d.flags = flags;
    d.data = ROM_BLK_DT_FILE;
    return d;
}

// After a failed build the block stays empty, so tests assert result before they read fields from
// it.
struct built {
    int result = -1;
    std::string block;
    std::string said;
};

// The descriptor is passed as a pointer to non-const because build_block can change it; the AES
// and DES test relies on seeing that change.
built build(const std::string &path, uint32_t offset, block_desc *d)
{
    built b;
    uint8_t *block = nullptr;
    uint32_t total = 0;
    b.said = printed([&] { b.result = build_block(path.c_str(), offset, d, &block, &total); });
    // The bytes are copied before free_block releases them, so the returned value owns its data.
    // The pointer and total are used only after success.
    if (b.result == 0)
        b.block.assign(reinterpret_cast<char *>(block), total);
    free_block(block);
    return b;
}

uint32_t field(const built &b, size_t offset)
{
    // Block header words are big-endian, unlike the words inside a cypher2 container, which
    // le_word reads.
    return get_be32(b.block, offset);
}

std::string hex(uint32_t v)
{
    char s[16];
    snprintf(s, sizeof s, "0x%08x", v);
    return s;
}

std::string payload(const built &b)
{
    // The length word counts the payload without its padding, so the zeros at the end of the block
    // are left out.
    return b.block.substr(HEADER_SIZE, field(b, BLK_FIELD(length)));
}

class BuildBlock : public testing::Test {
protected:
    temp_dir dir;
    // The initializer uses dir, so dir has to stay declared before source.
    std::string source = dir.file("source");
};

TEST_F(BuildBlock, ThousandBytesPlain)
{
    std::string data = source_bytes(1000);
    write_file(source, data);
    block_desc d = desc_of(ROM_BLK_CT_NONE);
    built b = build(source, 0, &d);
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(field(b, BLK_FIELD(length)), 1000u);
    // 1000 bytes are padded to 1008, and the 128-byte header makes 1136.
    EXPECT_EQ(field(b, BLK_FIELD(total)), 1136u);
    ASSERT_EQ(b.block.size(), 1136u);
    EXPECT_EQ(payload(b), data);
    EXPECT_EQ(b.block.substr(HEADER_SIZE + 1000), std::string(8, '\0'));
    // The header is copied to an aligned array because a string's buffer promises no alignment for
    // word access.
    alignas(4) uint8_t header[HEADER_SIZE];
    memcpy(header, b.block.data(), HEADER_SIZE);
    EXPECT_EQ(check_header(header, HEADER_SIZE), HDR_BLOCK);
    // The whole output is compared, so any added or reordered line fails. Only the header checksum
    // is taken from the block itself.
    EXPECT_EQ(b.said, "blk magic       :0xeb9f56c9\n"
                      "blk hsize       :0x00000080\n"
                      "blk hcrc        :" + hex(field(b, BLK_FIELD(hcrc))) + "\n"
                      "blk flags       :0\n"
                      "blk lenght      :1000\n"
                      "blk total       :1136\n"
                      "blk verify      :0xffffffff\n"
                      "blk type        :4\n"
                      "blk id          :7\n"
                      "blk name        :kernel\n"
                      "blk version     :1.0\n");
}

TEST_F(BuildBlock, HeaderFieldsFromTheDescriptor)
{
    write_file(source, "abc");
    block_desc d = desc_of(ROM_BLK_CT_NONE, BLK_FLAG_FORCE | BLK_FLAG_TOOL);
    // Both texts fill their fields to the last byte, so code that handles them must stop at the
    // field width and not look for a NUL.
    memcpy(d.name, "0123456789abcdef", 16);         // fills the field, no NUL
    memcpy(d.version, "0123456789abcdefghijklmn", 24);
    // These members are computed by build_block. The value 99 would show up in the header if one
    // were copied from the descriptor.
    d.magic = d.hsize = d.length = d.total = d.verify = 99; // ignored
    built b = build(source, 0, &d);
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(field(b, BLK_FIELD(magic)), BLK_MAGIC);
    EXPECT_EQ(field(b, BLK_FIELD(hsize)), 128u);
    EXPECT_EQ(field(b, BLK_FIELD(format)), 1u);
    EXPECT_EQ(field(b, BLK_FIELD(flags)), 3u);
    EXPECT_EQ(field(b, BLK_FIELD(type)), ROM_BLK_T_NAND_RAW);
    EXPECT_EQ(field(b, BLK_FIELD(id)), 7u);
    EXPECT_EQ(b.block.substr(BLK_FIELD(name), 16), "0123456789abcdef");
    EXPECT_EQ(b.block.substr(BLK_FIELD(version), 24), "0123456789abcdefghijklmn");
    EXPECT_EQ(field(b, BLK_FIELD(data)), ROM_BLK_DT_FILE);
    EXPECT_EQ(b.block.substr(BLK_FIELD(reserved), 40), std::string(40, '\0'));
    // The newline directly after the sixteenth character shows that printing stopped at the end of
    // the name field.
    EXPECT_NE(b.said.find("blk name        :0123456789abcdef\n"), std::string::npos);
}

// An offset equal to the file size is still valid and leaves only the 128-byte header; one byte
// more is an error, as the next test shows.
TEST_F(BuildBlock, OffsetAtTheEndGivesAnEmptyPayload)
{
    write_file(source, source_bytes(1000));
    block_desc d = desc_of(ROM_BLK_CT_NONE);
    built b = build(source, 1000, &d);
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(field(b, BLK_FIELD(length)), 0u);
    EXPECT_EQ(field(b, BLK_FIELD(total)), 128u);
}

TEST_F(BuildBlock, OffsetPastTheEndFails)
{
    write_file(source, source_bytes(1000));
    block_desc d = desc_of(ROM_BLK_CT_NONE);
    built b = build(source, 1001, &d);
    EXPECT_EQ(b.result, -14);
    // Only the start of the message is compared, so the text after the comma is free to differ.
    EXPECT_EQ(b.said.rfind("offset(1001) greater than total(1000),", 0), 0u) << b.said;
}

TEST_F(BuildBlock, OffsetSkipsTheSourceStart)
{
    std::string data = source_bytes(500);
    write_file(source, data);
    block_desc d = desc_of(ROM_BLK_CT_NONE);
    built b = build(source, 3, &d);
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(payload(b), data.substr(3));
}

// Pairs the flags given with the flags expected in the header and a function that computes the
// expected verify word from the payload.
struct check_case {
    uint32_t flags;
    uint32_t stored_flags;
    uint32_t (*verify)(const std::string &);
};

// With no check the verify word is all ones, not zero.
uint32_t no_check(const std::string &) { return 0xffffffff; }
uint32_t crc_of(const std::string &p) { return crc32(0, p.data(), uint32_t(p.size())); }
uint32_t sum_of(const std::string &p) { return sum32(0, p.data(), uint32_t(p.size())); }

// gtest finds PrintTo by the argument's type, so it must stay in the same namespace. Without it a
// failure would list the raw bytes of the parameter.
void PrintTo(const check_case &c, std::ostream *os) { *os << "flags " << c.flags; }

class BuildBlockChecks : public BuildBlock, public testing::WithParamInterface<check_case> {};

TEST_P(BuildBlockChecks, VerifyWordFollowsTheCheckKind)
{
    // 777 is not a multiple of 4, so a checksum that takes whole words also meets a tail of one
    // byte.
    std::string data = source_bytes(777);
    write_file(source, data);
    block_desc d = desc_of(ROM_BLK_CT_NONE, GetParam().flags);
    built b = build(source, 0, &d);
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(field(b, BLK_FIELD(flags)), GetParam().stored_flags);
    EXPECT_EQ(field(b, BLK_FIELD(verify)), GetParam().verify(data));
}

// The second byte of the flags picks the check: 1 is crc32 and 2 is sum32. Any other value is
// cleared from the stored flags while the low byte stays, so 0x301 becomes 0x001 and 0xff02
// becomes 0x002.
INSTANTIATE_TEST_SUITE_P(Kinds, BuildBlockChecks,
                         testing::Values(check_case{0x000, 0x000, no_check},
                                         check_case{0x101, 0x101, crc_of},
                                         check_case{0x202, 0x202, sum_of},
                                         check_case{0x301, 0x001, no_check},
                                         check_case{0xff02, 0x002, no_check}));

TEST_F(BuildBlock, VerifyCoversThePayloadAsStored)
{
    write_file(source, source_bytes(5000));
    // Compression makes the payload differ from the source, so a checksum taken over the source
    // would not match here.
    block_desc d = desc_of(ROM_BLK_CT_CYPHER1, 0x100);
    built b = build(source, 0, &d);
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(field(b, BLK_FIELD(verify)), crc_of(payload(b)));
}

struct renamed_case {
    uint32_t cypher;
    const char *notice;
};

void PrintTo(const renamed_case &c, std::ostream *os) { *os << "cypher " << c.cypher; }

class BuildBlockRenamed : public BuildBlock, public testing::WithParamInterface<renamed_case> {};

TEST_P(BuildBlockRenamed, AesAndDesAreStoredPlain)
{
    std::string data = source_bytes(300);
    write_file(source, data);
    block_desc d = desc_of(GetParam().cypher);
    built b = build(source, 0, &d);
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(b.said.rfind(GetParam().notice, 0), 0u) << b.said;
    EXPECT_EQ(payload(b), data);
    EXPECT_EQ(field(b, BLK_FIELD(cypher)), 0u);
    // The reset also reaches the caller's descriptor, not just the header, so a descriptor used
    // again no longer asks for the old cypher.
    EXPECT_EQ(d.cypher, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Types, BuildBlockRenamed,
    testing::Values(renamed_case{ROM_BLK_CT_AES, "ROM_BLK_CT_AES NOT support just now,reset to none!\n"},
                    renamed_case{ROM_BLK_CT_DES, "ROM_BLK_CT_DES NOT support just now,reset to none!\n"}));

// The encoder works in place on a buffer of the given length.
struct scramble_case {
    uint32_t cypher;
    int (*encode)(uint8_t *, int);
};

void PrintTo(const scramble_case &c, std::ostream *os) { *os << "cypher " << c.cypher; }

class BuildBlockScrambled : public BuildBlock, public testing::WithParamInterface<scramble_case> {};

// More than one 64 KiB piece: the pieces keep the key positions in step.
TEST_P(BuildBlockScrambled, PayloadIsTheSourceScrambledInOneGo)
{
    // 200003 bytes are three full pieces of 65536 and a last one of 3395. A key position that
    // restarted with each piece would differ from the single call below.
    std::string data = source_bytes(200003);
    write_file(source, data);
    block_desc d = desc_of(GetParam().cypher);
    built b = build(source, 0, &d);
    ASSERT_EQ(b.result, 0);
    bytes expected = to_bytes(data);
    GetParam().encode(expected.data(), int(expected.size()));
    EXPECT_EQ(to_bytes(payload(b)), expected);
    EXPECT_EQ(field(b, BLK_FIELD(cypher)), GetParam().cypher);
}

INSTANTIATE_TEST_SUITE_P(Types, BuildBlockScrambled,
                         testing::Values(scramble_case{ROM_BLK_CT_CYPHER3, cypher3_encode},
                                         scramble_case{ROM_BLK_CT_CYPHER4, cypher4_encode}));

// The container's check is the crc32 of the region, also when the region
// starts at an offset that is not a multiple of 4.
TEST_F(BuildBlock, Cypher2StoresARunLengthContainer)
{
    std::string data = source_bytes(3000) + std::string(2000, 'z');
    write_file(source, data);
    block_desc d = desc_of(ROM_BLK_CT_CYPHER2);
    // Offset 3 leaves a region of 4997 bytes: 2997 mixed ones and then the run of 2000.
    built b = build(source, 3, &d);
    ASSERT_EQ(b.result, 0);
    bytes c = to_bytes(payload(b));
    std::string region = data.substr(3);
    bytes room(region.size() * 2);
    uint32_t size = uint32_t(room.size());
    // The expected container is made with the same settings, a minimum run of 10 and records of up
    // to 1024 bytes, so the payload can be compared byte for byte.
    ASSERT_EQ(rle_encode(reinterpret_cast<const uint8_t *>(region.data()), int32_t(region.size()),
                         room.data(), &size, 10, 1024, crc_of(region), 0),
              0);
    EXPECT_EQ(c, bytes(room.begin(), room.begin() + size));
    // The container stores its check and both settings as little-endian words at offsets 16, 36
    // and 40.
    EXPECT_EQ(le_word(c, 16), crc_of(region));
    EXPECT_EQ(le_word(c, 36), 10u);
    EXPECT_EQ(le_word(c, 40), 1024u);
}

// The payload room holds the encoder's worst case for the region, so that
// every source fits, also those that grow: a cypher2 container is its
// 48-byte header, the literal input with a 4-byte record header for each
// 1024-byte stretch, and 5 for a final run.
struct room_case {
    const char *what;
    uint32_t skipped;  // source bytes before the offset
    uint32_t literal;  // bytes without a streak of 10
    uint32_t run;      // equal bytes after them
};

void PrintTo(const room_case &c, std::ostream *os) { *os << c.what; }

class BuildBlockRoom : public BuildBlock, public testing::WithParamInterface<room_case> {};

TEST_P(BuildBlockRoom, AnyContainerFits)
{
    const room_case &c = GetParam();
    std::string data(c.skipped, 's');
    // The letters cycle through a to t, so neighbours always differ and no run forms; z is outside
    // the cycle and cannot lengthen the final run.
    for (uint32_t i = 0; i < c.literal; i++)
        data += char('a' + i % 20);
    data += std::string(c.run, 'z');
    write_file(source, data);
    block_desc d = desc_of(ROM_BLK_CT_CYPHER2);
    built b = build(source, c.skipped, &d);
    ASSERT_EQ(b.result, 0) << b.said;
    // For 3000 literal bytes this is 48 + 3000 + 4 * 3 = 3060, which is padded to 3072 and gives a
    // total of 3200. For 40 literals and a run it is 48 + 40 + 4 + 5 = 97, however long that run
    // is within one record.
    uint32_t container = 48 + c.literal + 4 * ((c.literal + 1023) / 1024) + (c.run ? 5 : 0);
    EXPECT_EQ(field(b, BLK_FIELD(length)), container);
    EXPECT_EQ(field(b, BLK_FIELD(total)), HEADER_SIZE + ((container + 15) & ~15u));
}

// The texts become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildBlockRoom,
    testing::Values(room_case{"literal_of_1", 0, 1, 0}, room_case{"literal_of_12", 0, 12, 0},
                    room_case{"literal_of_192", 0, 192, 0}, room_case{"literal_then_run", 0, 40, 37},
                    room_case{"after_an_offset", 8, 192, 0},
                    room_case{"literal_over_three_stretches", 0, 3000, 0}),
    [](const testing::TestParamInfo<room_case> &i) { return std::string(i.param.what); });

struct memory_sink {
    std::string out;
    // The function is static so that it fits a plain callback pointer; the sink itself travels
    // through ctx. Returning len reports that the whole piece was taken.
    static int take(void *ctx, const uint8_t *data, int len)
    {
        static_cast<memory_sink *>(ctx)->out.append(reinterpret_cast<const char *>(data), size_t(len));
        return len;
    }
};

// Sources that do not compress, tiny or large, still fit as LZMA streams,
// and the stream decodes back to them.
TEST_F(BuildBlock, Cypher1TakesSourcesThatDoNotCompress)
{
    for (size_t n : {size_t(1), size_t(12), size_t(200000)}) {
        std::string data(n, '\0');
        uint32_t x = uint32_t(n);
        for (char &ch : data) {
            x = x * 1664525 + 1013904223;
            // The top byte is used because the low bits of such a generator repeat after a short
            // period, which would let the data compress.
            ch = char(x >> 24);
        }
        write_file(source, data);
        block_desc d = desc_of(ROM_BLK_CT_CYPHER1);
        built b = build(source, 0, &d);
        ASSERT_EQ(b.result, 0) << n << ": " << b.said;
        EXPECT_EQ(b.said.find("buffer overflow"), std::string::npos) << n;
        // The decoder reads from a file descriptor, so the payload is first written to a file of
        // its own.
        write_file(dir.file("stream"), payload(b));
        memory_sink sink;
        int fd = open(dir.file("stream").c_str(), O_RDONLY);
        printed([&] { EXPECT_EQ(lzma_decode_region(fd, 0, uint32_t(payload(b).size()), memory_sink::take, &sink), int64_t(n)); });
        close(fd);
        // Comparing inside EXPECT_TRUE keeps a failure from printing up to 200000 bytes.
        EXPECT_TRUE(sink.out == data) << n;
    }
}

TEST_F(BuildBlock, Cypher1StoresAnLzmaStreamOfTheRegion)
{
    std::string data = source_bytes(150000);
    write_file(source, data);
    block_desc d = desc_of(ROM_BLK_CT_CYPHER1);
    built b = build(source, 10, &d);
    ASSERT_EQ(b.result, 0);
    std::string stream = payload(b);
    ASSERT_GT(stream.size(), 13u);
    EXPECT_LT(stream.size(), data.size() / 2);
    // The explicit length of 5 is needed because the literal contains NULs. After these property
    // bytes comes the 8-byte size of the decoded data, which makes the 13-byte stream header.
    EXPECT_EQ(stream.substr(0, 5), std::string("\x5d\x00\x00\x04\x00", 5));
    EXPECT_EQ(lzma_read_size(reinterpret_cast<const uint8_t *>(stream.data() + 5)), data.size() - 10);
    write_file(dir.file("stream"), stream);
    memory_sink sink;
    int fd = open(dir.file("stream").c_str(), O_RDONLY);
    printed([&] { EXPECT_EQ(lzma_decode_region(fd, 0, uint32_t(stream.size()), memory_sink::take, &sink), int(data.size() - 10)); });
    close(fd);
    // The first ten source bytes lie before the offset, so neither the stored size nor the decoded
    // data includes them.
    EXPECT_EQ(sink.out, data.substr(10));
}

TEST_F(BuildBlock, FailuresSayWhy)
{
    write_file(source, "abc");
    // 5 is not an accepted cypher. The source exists here, so the descriptor alone causes the
    // failure.
    block_desc bad = desc_of(5);
    built b = build(source, 0, &bad);
    EXPECT_EQ(b.result, -14);
    EXPECT_EQ(b.said, "invalid cypher type,5\n");

    block_desc d = desc_of(ROM_BLK_CT_NONE);
    b = build(dir.file("missing"), 0, &d);
    EXPECT_EQ(b.result, -14);
    EXPECT_EQ(b.said, "failed to fstat block,No such file or directory," + dir.file("missing") + "\n");
}

// An empty region is an empty payload whatever the cypher: nothing is
// encoded, and AES and DES still become none.
TEST_F(BuildBlock, EmptyRegionGivesAnEmptyPayloadWithEveryCypher)
{
    write_file(source, "abc");
    write_file(dir.file("empty"), "");
    for (uint32_t cypher : {ROM_BLK_CT_NONE, ROM_BLK_CT_CYPHER1, ROM_BLK_CT_CYPHER2, ROM_BLK_CT_CYPHER3,
                            ROM_BLK_CT_CYPHER4, ROM_BLK_CT_AES, ROM_BLK_CT_DES}) {
        // The region is empty in two ways: the offset equals the size of a three-byte file, or the
        // file itself has no bytes.
        for (auto [path, offset] : {std::pair{source, 3u}, std::pair{dir.file("empty"), 0u}}) {
            block_desc d = desc_of(cypher);
            built b = build(path, offset, &d);
            ASSERT_EQ(b.result, 0) << cypher << " " << path << ": " << b.said;
            EXPECT_EQ(field(b, BLK_FIELD(length)), 0u) << cypher;
            EXPECT_EQ(field(b, BLK_FIELD(total)), 128u) << cypher;
            // AES and DES have the highest numbers in this list, so the comparison picks out
            // exactly the two that are reset to none.
            EXPECT_EQ(field(b, BLK_FIELD(cypher)), cypher >= ROM_BLK_CT_AES ? 0u : cypher) << cypher;
        }
    }
}

TEST_F(BuildBlock, EmptySourceGivesAnEmptyBlock)
{
    write_file(source, "");
    block_desc d = desc_of(ROM_BLK_CT_NONE);
    built b = build(source, 0, &d);
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(field(b, BLK_FIELD(total)), 128u);
}

TEST_F(BuildBlock, BlockIsHandedOutOnlyWithBothPlaces)
{
    write_file(source, "abc");
    block_desc d = desc_of(ROM_BLK_CT_NONE);
    uint32_t total = 12345;
    uint8_t *block = nullptr;
    // With either output pointer null the call still succeeds but leaves the other one untouched,
    // so the caller receives no block that it would have to free.
    printed([&] {
        EXPECT_EQ(build_block(source.c_str(), 0, &d, nullptr, &total), 0);
        EXPECT_EQ(build_block(source.c_str(), 0, &d, &block, nullptr), 0);
    });
    EXPECT_EQ(total, 12345u);
    EXPECT_EQ(block, nullptr);
}

TEST(Cypher1Encode, KeepsWhatFitsAndSaysSo)
{
    uint8_t area[10];
    cypher1_encode_ctx c = {3, 100, area, sizeof area, 0, 0};
    const uint8_t piece[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(cypher1_encode(&c, piece, 6), 6);
    // Six of the ten bytes are already used, so only four of the next six fit. The short return
    // value and the message both report the loss, and the bytes that fit are kept.
    std::string said = printed([&] { EXPECT_EQ(cypher1_encode(&c, piece, 6), 4); });
    EXPECT_EQ(said, "cypher1_encode:buffer overflow,encode might cause expansion!\n");
    EXPECT_EQ(c.used, 10u);
    EXPECT_EQ(bytes(area, area + 10), bytes({1, 2, 3, 4, 5, 6, 1, 2, 3, 4}));
    // An empty piece returns 0 even when the area is full.
    EXPECT_EQ(cypher1_encode(&c, piece, 0), 0);
}

TEST(Cypher1Encode, TraceLine)
{
    uint8_t area[10];
    // Only the last two members differ from the context in the test above, and this call prints
    // its line although the three bytes fit in the area.
    cypher1_encode_ctx c = {3, 100, area, sizeof area, 4, 1};
    const uint8_t piece[3] = {1, 2, 3};
    EXPECT_EQ(printed([&] { cypher1_encode(&c, piece, 3); }), "cypher1_encode:3=>4\n");
}

TEST(PackLibrary, IdentifiesItself)
{
    // Both strings are compared whole, so the date has to be a fixed text; one taken from the
    // compiler's clock would change with each build.
    EXPECT_STREQ(pack_library_version(), "1.0.2.3 for vellumlib");
    EXPECT_STREQ(pack_library_date(), "Jun 27 2013,15:11:51");
}

} // namespace
