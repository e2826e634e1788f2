// The in-memory dispatchers, the chunked copies and decode2file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "codec/cypher.h"
#include "codec/scrambler.h"
#include "codec_fixture.h"
#include "image/rom_image.h"

namespace {

// One type for a dispatcher. A known type returns the length and prints nothing; an unknown one
// returns -14, prints a refusal and leaves the bytes alone.
struct dispatch_case {
    uint32_t type;
    int (*expected)(uint8_t *, int);  // nullptr: the bytes stay
    bool known;
};

// 128 and 129 are accepted although they change nothing here, while 0, 1 and 2 are refused like
// the unassigned 5 and 130.
const dispatch_case decrypt_cases[] = {
    {3, cypher3_decode, true},   {4, cypher4_decode, true}, {128, nullptr, true}, {129, nullptr, true},
    {0, nullptr, false},         {1, nullptr, false},       {2, nullptr, false},  {5, nullptr, false},
    {130, nullptr, false},
};

const dispatch_case encrypt_cases[] = {
    {3, cypher3_encode, true}, {4, cypher4_encode, true}, {128, nullptr, true},
    {129, nullptr, true},      {0, nullptr, false},       {1, nullptr, false},
};

void check_dispatch(const dispatch_case &c, int (*dispatch)(uint32_t, uint8_t *, int), const char *refusal)
{
    // Both buffers start alike, and expected is changed by calling the scrambler directly. 77 is
    // no multiple of 4 or 16, so an incomplete last group is covered too.
    bytes b = pattern_bytes(77, c.type), expected = b;
    if (c.expected)
        c.expected(expected.data(), 77);
    int result = 0;
    std::string out = printed([&] { result = dispatch(c.type, b.data(), 77); });
    EXPECT_EQ(result, c.known ? 77 : -14) << "type " << c.type;
    EXPECT_EQ(b, expected) << "type " << c.type;
    // For type 5 the decrypting side must print "invalid decrypt type,5" and a line end.
    EXPECT_EQ(out, c.known ? "" : refusal + std::to_string(c.type) + "\n") << "type " << c.type;
}

TEST(CypherDispatch, DecryptKnowsTheScramblingTypesOnly)
{
    for (const dispatch_case &c : decrypt_cases)
        check_dispatch(c, cypher_decrypt, "invalid decrypt type,");
}

TEST(CypherDispatch, EncryptKnowsTheScramblingTypesOnly)
{
    for (const dispatch_case &c : encrypt_cases)
        check_dispatch(c, cypher_encrypt, "invalid encrypt type,");
}

// An input file with known bytes and an empty output file, both open. The members depend on their
// order: the folder must exist before the files are opened, and it is destroyed after the
// descriptors have been closed. The comma expression writes the input before open_in opens it.
struct copy_files {
    temp_dir dir;
    bytes input;
    test_fd in, out;
    explicit copy_files(const bytes &data)
        : input(data), in((write_bytes(dir.file("in"), data), open_in(dir.file("in")))),
          out(open_out(dir.file("out")))
    {
    }
    // Reads by path, so the position of the output descriptor does not matter.
    bytes output() const { return read_bytes(dir.file("out")); }
};

// A transform may return fewer bytes than it was given; this one keeps the first half of each
// chunk.
int keep_half(uint8_t *, int len) { return len / 2; }

TEST(Copy, TransformSeesWholeChunksCountedFromTheRegion)
{
    for (auto transform : {cypher3_decode, cypher4_decode}) {
        copy_files f(pattern_bytes(70000, 1));
        ASSERT_EQ(copy_transform(f.in.fd, 100, 65537, f.out.fd, COPY_CHUNK, transform), 65537);
        // The expected bytes come from one call over the whole region, so the borders between
        // chunks must leave no trace in the output. Starting at byte 100 tells chunks counted from
        // the region apart from chunks counted from the start of the file.
        bytes expected(f.input.begin() + 100, f.input.begin() + 100 + 65537);
        transform(expected.data(), 65537);
        EXPECT_EQ(f.output(), expected);
    }
}

TEST(Copy, ShortInputEndsTheCopyWithTheCountSoFar)
{
    copy_files f(pattern_bytes(1000, 2));
    // From byte 900 of 1000 only 100 of the 500 bytes exist, read as chunks of 64 and 36. A short
    // input is no error at this level: the count tells the caller.
    std::string out = printed([&] { EXPECT_EQ(copy_transform(f.in.fd, 900, 500, f.out.fd, 64, nullptr), 100); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(f.output(), bytes(f.input.begin() + 900, f.input.end()));
}

TEST(Copy, ATransformKeepingFewerBytesIsWrittenAndCountedShort)
{
    copy_files f(pattern_bytes(300, 3));
    // Three chunks of 100 shrink to 50 each. The halves must follow each other without gaps, and
    // the result counts the bytes written, not the bytes read.
    EXPECT_EQ(copy_transform(f.in.fd, 0, 300, f.out.fd, 100, keep_half), 150);
    bytes expected;
    for (size_t at = 0; at < 300; at += 100)
        expected.insert(expected.end(), f.input.begin() + at, f.input.begin() + at + 50);
    EXPECT_EQ(f.output(), expected);
}

TEST(Copy, RegionWritesAtTheOutputOffset)
{
    copy_files f(pattern_bytes(200, 4));
    // Leaves the descriptor at position 10, so the copy has to go by its offset argument. The 20
    // bytes from offset 4 replace "456789" and extend the file to 24 bytes.
    ASSERT_EQ(write(f.out.fd, "0123456789", 10), 10);
    ASSERT_EQ(copy_region(f.in.fd, 50, 20, f.out.fd, 4), 20);
    bytes expected = to_bytes("0123");
    expected.insert(expected.end(), f.input.begin() + 50, f.input.begin() + 70);
    EXPECT_EQ(f.output(), expected);
}

// The kernel copies between two regular files of one file system where the
// offsets are alike within a page, and a mapping of the input serves the
// others a window of 1 MiB at a time; either refuses a range within one file
// (and the kernel may refuse another file system), and the chunked copy must
// then give the same bytes and counts, silently, also where the input ends
// inside the region.
TEST(Copy, RegionGivesTheSameBytesWhicheverWayItCopies)
{
    struct {
        const char *target;
        // expected is the count after the input has run out: from 150000 in 200000 bytes only
        // 50000 of the 100000 remain.
        uint32_t offset, length, out_offset, expected;
        uint32_t input = 200000;
    } cases[] = {
        {"file", 0, 200000, 0, 200000},       {"file", 12345, 65537, 9, 65537},
        {"file", 150000, 100000, 0, 50000},   {"file", 7, 0, 0, 0},
        {"file", 4096 + 5, 150000, 5, 150000},
        {"file", 256, 2600000, 0, 2600000, 3000000},  // three windows
        {"file", 1048000, 2500000, 3, 1952000, 3000000}, // ends in the second
        {"same file", 50, 100000, 0, 100000},  {"same file", 60000, 150000, 100, 140000},
        {"memfd", 3, 131072, 0, 131072},
    };
    for (const auto &c : cases) {
        copy_files f(pattern_bytes(c.input, 6));
        std::string target = c.target;
        // The input is opened a second time for the same-file rows because f.in is read-only. A
        // memfd lives in memory and so on a different file system than the scratch folder.
        test_fd out(target == "file"        ? dup(f.out.fd)
                    : target == "same file" ? open(f.dir.file("in").c_str(), O_RDWR)
                                            : memfd_create("copy", 0));
        ASSERT_GE(out.fd, 0);
        bytes before = target == "same file" ? f.input : bytes();
        std::string printed_out =
            printed([&] { EXPECT_EQ(copy_region(f.in.fd, c.offset, c.length, out.fd, c.out_offset), int64_t(c.expected)); });
        bytes expected = before;
        // Only ever grows: a same-file copy keeps the old bytes past the region. The added bytes
        // are 0, which is also how a file reads where nothing was written before out_offset, such
        // as the first 9 bytes of the second row.
        if (expected.size() < c.out_offset + c.expected)
            expected.resize(c.out_offset + c.expected);
        // Copies from the untouched f.input, so an overlapping same-file copy must act as if the
        // region had been read in full first. Both such rows move data to lower offsets, where a
        // forward copy reads each byte before overwriting it.
        std::copy(f.input.begin() + c.offset, f.input.begin() + c.offset + c.expected, expected.begin() + c.out_offset);
        // Takes the size from the file itself, so surplus bytes at the end would show up as a
        // difference.
        bytes got(size_t(lseek(out.fd, 0, SEEK_END)));
        ASSERT_EQ(pread(out.fd, got.data(), got.size(), 0), ssize_t(got.size()));
        EXPECT_EQ(printed_out, "") << c.target;
        EXPECT_EQ(got, expected) << c.target << " from " << c.offset;
    }
}

TEST(Copy, FailuresPrintTheirLine)
{
    copy_files f(pattern_bytes(100, 5));
    // A read-only descriptor makes the write fail. A folder can be opened for reading, but read
    // then refuses it. With -1 the seek fails before anything is read.
    test_fd ro(open_in(f.dir.file("in"))), dir(open_in(f.dir.path));
    struct {
        int in, out;
        const char *line;
    } cases[] = {
        {f.in.fd, ro.fd, "failed to write copy file,Bad file descriptor\n"},
        {dir.fd, f.out.fd, "failed to read copy file,Is a directory\n"},
        {-1, f.out.fd, "failed to seek copy file,Bad file descriptor\n"},
    };
    for (const auto &c : cases) {
        std::string out = printed([&] { EXPECT_EQ(copy_transform(c.in, 0, 100, c.out, 64, nullptr), -14); });
        EXPECT_EQ(out, c.line);
    }
}

// The payload as stored and the bytes decode2file must give, per type.
struct decode_case {
    uint32_t type;
    // Builds the stored payload from the plain bytes, thus the inverse of what decode2file has to
    // do for the type.
    bytes (*stored)(const bytes &plain);
};

bytes as_is(const bytes &plain) { return plain; }
bytes scrambled3(const bytes &plain)
{
    bytes b = plain;
    cypher3_encode(b.data(), int(b.size()));
    return b;
}
bytes scrambled4(const bytes &plain)
{
    bytes b = plain;
    cypher4_encode(b.data(), int(b.size()));
    return b;
}

// The rows with as_is expect decode2file to hand the stored bytes through unchanged; this holds
// for CYPHER2, AES and DES as well as for NONE.
const decode_case decode_cases[] = {
    {ROM_BLK_CT_NONE, as_is},        {ROM_BLK_CT_CYPHER1, lzma_stream_of}, {ROM_BLK_CT_CYPHER2, as_is},
    {ROM_BLK_CT_CYPHER3, scrambled3}, {ROM_BLK_CT_CYPHER4, scrambled4},    {ROM_BLK_CT_AES, as_is},
    {ROM_BLK_CT_DES, as_is},
};

// The payload sits between other bytes, as in an image.
struct payload_file : copy_files {
    // Must equal the number of bytes that surrounded puts in front. It is no multiple of 16, so
    // nothing may depend on where in the file a payload begins.
    uint32_t offset = 333, length;
    payload_file(const bytes &stored, size_t after = 77)
        : copy_files(surrounded(stored, after)), length(uint32_t(stored.size()))
    {
    }
    // Static because it runs to build the base class, before this object's own members exist.
    static bytes surrounded(const bytes &stored, size_t after)
    {
        bytes b = pattern_bytes(333, 6);
        b.insert(b.end(), stored.begin(), stored.end());
        bytes tail = pattern_bytes(after, 7);
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    }
};

TEST(Decode2file, EveryTypeGivesThePlainBytes)
{
    for (const decode_case &c : decode_cases)
        for (size_t size : {size_t(1), size_t(65536), size_t(65537), size_t(200000), size_t(600000)}) {
            bytes plain = text_bytes(size);
            payload_file f(c.stored(plain));
            EXPECT_EQ(decode2file(c.type, f.in.fd, f.offset, f.length, f.out.fd), int(size)) << "type " << c.type;
            EXPECT_EQ(f.output(), plain) << "type " << c.type << ", " << size << " bytes";
        }
}

TEST(Decode2file, AnEmptyPayloadIsAnEmptyFile)
{
    for (const decode_case &c : decode_cases) {
        payload_file f(bytes{});
        // With length 0 even CYPHER1 succeeds silently, although there is no LZMA header to read.
        std::string out = printed([&] { EXPECT_EQ(decode2file(c.type, f.in.fd, f.offset, 0, f.out.fd), 0); });
        EXPECT_EQ(out, "") << "type " << c.type;
        EXPECT_EQ(f.output(), bytes{});
    }
    // The other kind of empty: a stream that does have a header and a length of its own, but
    // decodes to no bytes.
    payload_file f(lzma_stream_of(bytes{}));
    EXPECT_EQ(decode2file(ROM_BLK_CT_CYPHER1, f.in.fd, f.offset, f.length, f.out.fd), 0);
    EXPECT_EQ(f.output(), bytes{});
}

TEST(Decode2file, APayloadPastTheEndOfTheImageFailsForEveryType)
{
    for (const decode_case &c : decode_cases) {
        bytes stored = c.stored(text_bytes(5000));
        // Nothing follows the payload, so length + 1 reaches exactly one byte past the end of the
        // file. For 5000 stored bytes the message gives length=5001 and size=5333.
        payload_file f(stored, 0);
        int result = 0;
        std::string out = printed([&] { result = decode2file(c.type, f.in.fd, f.offset, f.length + 1, f.out.fd); });
        EXPECT_EQ(result, -14) << "type " << c.type;
        EXPECT_EQ(out, "payload runs past the end of the image,offset=333,length=" + std::to_string(f.length + 1) +
                           ",size=" + std::to_string(333 + f.length) + "\n");
        // The range has to be checked before the first write, or a partial file would be left
        // behind.
        EXPECT_EQ(f.output(), bytes{}) << "nothing is written";
    }
}

TEST(Decode2file, AnUnknownTypeWritesNothing)
{
    payload_file f(pattern_bytes(100, 8));
    std::string out = printed([&] { EXPECT_EQ(decode2file(5, f.in.fd, f.offset, f.length, f.out.fd), -14); });
    EXPECT_EQ(out, "invalid cypher type,5\n");
    EXPECT_EQ(f.output(), bytes{});
}

// Payloads pass 2 GiB (eMMC root file systems); stored lengths reach 4 GiB - 1.
// A sparse input and a sink that keeps nothing keep this cheap: the counts
// are what is checked, along the plain and the chunked-through paths.
TEST(Decode2file, CountsPast2GiBStayPositive)
{
    temp_dir dir;
    // 2147487745 bytes: held in a 32-bit int this count would turn into -2147479551 and look like
    // a failure.
    const uint32_t length = 0x80000000u + 4097;
    test_fd in(open_out(dir.file("sparse")));
    // Growing an empty file this way gives it the size without writing data, and it reads as
    // zeros.
    ASSERT_EQ(ftruncate(in.fd, off_t(length) + 333), 0);
    test_fd sink(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    for (uint32_t type : {ROM_BLK_CT_NONE, ROM_BLK_CT_CYPHER2}) {
        std::string out = printed([&] { EXPECT_EQ(decode2file(type, in.fd, 333, length, sink.fd), int64_t(length)) << type; });
        EXPECT_EQ(out, "") << type;
    }
}

} // namespace
