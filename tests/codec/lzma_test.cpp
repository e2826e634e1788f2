// LZMA decoding into sinks, the file sink, and the packing side's encoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "codec/lzma_codec.h"
#include "codec_fixture.h"
#include "support/sdk_stream.h"

namespace {

// Records every delivery; accepts all of it, or half when asked.
struct recording_sink {
    // Everything offered, in order of arrival, whatever record then returned for it.
    bytes data;
    // The length of each delivery, empty ones included. An empty vector means the sink was not
    // called, while {0} means one call with no bytes.
    std::vector<int> pieces;
    // Makes record claim len / 2 bytes taken, which the decoder sees as a short write.
    bool half = false;
};

// The bytes are stored before the return value is worked out, so a sink that claims half still
// holds the full offer. A delivery of 0 bytes returns 0 either way and so counts as accepted.
int record(void *ctx, const uint8_t *data, int len)
{
    auto *s = static_cast<recording_sink *>(ctx);
    s->data.insert(s->data.end(), data, data + len);
    s->pieces.push_back(len);
    return s->half ? len / 2 : len;
}

// What one decode gave: the return code or size, the text it printed, and the sink with its
// deliveries. It is returned by value, so it outlives the temporary file.
struct decode_run {
    int result;
    std::string out;
    recording_sink sink;
};

// Decodes stream, stored at offset 40 of a file and followed by after.
decode_run decode(const bytes &stream, const bytes &after = {}, bool half = false)
{
    // The 40 pattern bytes put the stream at a nonzero offset, so a decoder that started at the
    // beginning of the file would read them as a header. dir is declared before in and is
    // therefore destroyed after it.
    temp_dir dir;
    bytes file = pattern_bytes(40, 1);
    file.insert(file.end(), stream.begin(), stream.end());
    file.insert(file.end(), after.begin(), after.end());
    write_bytes(dir.file("img"), file);
    test_fd in(open_in(dir.file("img")));
    decode_run r;
    r.sink.half = half;
    // The length passed is that of the stream alone. The bytes of after are in the file but
    // outside the payload, and reading one of them would be an overrun.
    r.out = printed([&] { r.result = lzma_decode_region(in.fd, 40, uint32_t(stream.size()), record, &r.sink); });
    return r;
}

// Returns a copy with width bytes at offset at replaced by value, lowest byte first. The tests use
// offset 0 for the properties byte, 1 for the four dictionary bytes and 5 for the eight size
// bytes. A size of 69000 is 0x10d88 and is stored as 88 0d 01 followed by five zeros.
bytes with_header_field(bytes stream, size_t at, uint64_t value, int width)
{
    // A failed EXPECT does not leave the function, so the resize below still has to make room
    // before the loop writes.
    EXPECT_GE(stream.size(), at + size_t(width));
    stream.resize(std::max(stream.size(), at + size_t(width)));
    for (int k = 0; k < width; k++)
        stream[at + k] = uint8_t(value >> (8 * k));
    return stream;
}

// The shell returns a nonzero status when it finds no xz, so a missing program and a failing one
// both read as absent.
bool has_xz() { return system("xz --version >/dev/null 2>&1") == 0; }

// A stream as `xz --format=lzma` makes it: no size, an end mark.
bytes xz_stream_of(const bytes &data)
{
    // With -c, xz writes to standard output and the shell redirects that into in.lzma. The file is
    // read back before dir goes out of scope.
    temp_dir dir;
    write_bytes(dir.file("in"), data);
    std::string cmd = "xz --format=lzma -c " + dir.file("in") + " >" + dir.file("in.lzma");
    EXPECT_EQ(system(cmd.c_str()), 0);
    return read_bytes(dir.file("in.lzma"));
}

// out is prefix, one line's varying middle (system error text, descriptor)
// without a line break, then suffix.
bool printed_as(const std::string &out, const std::string &prefix, const std::string &suffix)
{
    // The length check comes first: it keeps prefix and suffix from overlapping and the
    // subtraction below from wrapping around.
    if (out.size() < prefix.size() + suffix.size() || out.rfind(prefix, 0) != 0)
        return false;
    // For "failed to Decode file,X,1\n" with prefix "failed to Decode file," and suffix ",1\n",
    // the middle is X. With both empty the whole output is the middle, so a complete printed line
    // fails on its line break.
    std::string middle = out.substr(prefix.size(), out.size() - prefix.size() - suffix.size());
    return middle.find('\n') == std::string::npos && out.compare(out.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Ends at the comma because the text after it varies; tests match that part as the middle in
// printed_as.
const std::string decode_failed = "failed to Decode file,";
// Built from decode_failed, which has to stay defined above it: strings at namespace scope in one
// source file are initialised in order of definition.
const std::string cut_short = "decode EOF,but finished without mark!\n" + decode_failed;

TEST(LzmaDecode, OutputComesIn64KiBPiecesAndTheResultIsTheDeclaredSize)
{
    // 200000 bytes are three pieces of 65536, together 196608, and a last one of 3392.
    bytes plain = text_bytes(200000);
    decode_run r = decode(lzma_stream_of(plain));
    EXPECT_EQ(r.result, 200000);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.sink.data, plain);
    size_t i = 0;
    // at() throws when a piece is missing, so too few deliveries fail the test instead of reading
    // past the vector.
    for (; i < 3; i++)
        EXPECT_EQ(r.sink.pieces.at(i), 65536) << i;
    EXPECT_EQ(r.sink.pieces.at(3), 200000 - 3 * 65536);
    // How many empty deliveries follow the data is left open; one that carries bytes would be an
    // error.
    for (i = 4; i < r.sink.pieces.size(); i++)
        EXPECT_EQ(r.sink.pieces[i], 0) << "only empty deliveries after the last piece";
}

TEST(LzmaDecode, BytesAfterASizedStreamAreNeverDecoded)
{
    // 70000 is more than 65536, so the stream has to end inside its second piece.
    bytes plain = text_bytes(70000);
    bytes next_block = lzma_stream_of(text_bytes(1000));
    // The second follower is itself a valid stream. A decoder running on into it could succeed,
    // and the extra bytes would show in the result and in the sink.
    for (const bytes &after : {pattern_bytes(100000, 2), next_block}) {
        decode_run r = decode(lzma_stream_of(plain), after);
        EXPECT_EQ(r.result, 70000);
        EXPECT_EQ(r.sink.data, plain);
    }
}

TEST(LzmaDecode, AStreamWithoutSizeEndsAtItsEndMark)
{
    if (!has_xz())
        GTEST_SKIP() << "xz is not installed: no stream of xz --format=lzma to decode";
    bytes plain = text_bytes(150000);
    bytes stream = xz_stream_of(plain);
    // All ones in the size field means that the size is unknown. Without this check a stream with
    // a size would pass through the test and leave the end mark untested.
    ASSERT_EQ(lzma_read_size(stream.data() + 5), UINT64_MAX);
    // The 5000 bytes behind the payload show that decoding stops at the mark and not at the end of
    // the file.
    decode_run r = decode(stream, pattern_bytes(5000, 3));
    EXPECT_EQ(r.result, 150000) << r.out;
    EXPECT_EQ(r.sink.data, plain);
}

// The payload's length bounds the input: whatever follows a cut payload in
// the image (another block, another stream, anything) is never decoded.
TEST(LzmaDecode, ACutStreamDeliversWhatItHadThenFails)
{
    bytes plain = text_bytes(300000);
    bytes stream = lzma_stream_of(plain);
    // rest has to be copied before the resize below drops these bytes from stream.
    bytes rest(stream.begin() + long(stream.size() / 2), stream.end());
    stream.resize(stream.size() / 2);
    // With rest behind the cut, the file holds the complete stream again. Only the length given to
    // the decoder then keeps it from finishing with all 300000 bytes.
    for (const bytes &after : {bytes{}, rest, lzma_stream_of(text_bytes(5000)), pattern_bytes(70000, 5)}) {
        decode_run r = decode(stream, after);
        EXPECT_EQ(r.result, -14) << after.size();
        EXPECT_TRUE(printed_as(r.out, cut_short, ",1\n")) << r.out;
        // More than 65536 bytes means the first full piece and part of a later one were handed
        // over before the failure was reported.
        EXPECT_GT(r.sink.data.size(), 65536u);
        // Has to be an ASSERT: the next check takes that many bytes from plain and would run past
        // its end if the sink held more.
        ASSERT_LE(r.sink.data.size(), plain.size());
        EXPECT_EQ(r.sink.data, bytes(plain.begin(), plain.begin() + long(r.sink.data.size())))
            << "only bytes of the payload were decoded, " << after.size() << " bytes after it";
    }
}

// A payload shorter than its 13-byte header gives nothing, whatever follows.
TEST(LzmaDecode, APayloadShorterThanTheHeaderFails)
{
    bytes stream = lzma_stream_of(text_bytes(1000));
    // The header is 1 properties byte, 4 dictionary bytes and 8 size bytes. Twelve bytes lack the
    // last byte of the size, and rest supplies it just outside the payload.
    bytes head(stream.begin(), stream.begin() + 12), rest(stream.begin() + 12, stream.end());
    decode_run r = decode(head, rest);
    EXPECT_EQ(r.result, -14);
    // This failure prints no line, unlike a stream cut after its header, which reports cut_short.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.sink.pieces.empty());
}

// Inside its payload, a sized stream ends where its size says: what follows
// the stream there (padding, garbage, the range coder's own state) is never
// judged. A size of 0 gives an empty result.
TEST(LzmaDecode, ASizedStreamEndsAtItsSizeWhateverTheRestOfThePayloadHolds)
{
    bytes plain = text_bytes(70000);
    bytes full = lzma_stream_of(plain);
    bytes garbage = pattern_bytes(3000, 6);
    // The coded data still holds 70000 bytes, so the decoder has to stop 1000 bytes early in the
    // middle of valid input.
    bytes declared_less = with_header_field(full, 5, 69000, 8);
    bytes empty = with_header_field(full, 5, 0, 8);
    bytes padded = full;
    // Here the garbage is part of the payload, since it counts in the stream's length. The decode
    // call below puts the same bytes behind the payload as well.
    padded.insert(padded.end(), garbage.begin(), garbage.end());
    struct {
        const char *what;
        bytes stream;
        bytes decoded;
    } cases[] = {
        {"garbage after the stream", padded, plain},
        {"fewer bytes declared than coded", declared_less, bytes(plain.begin(), plain.begin() + 69000)},
        {"nothing declared", empty, bytes{}},
    };
    for (const auto &c : cases) {
        decode_run r = decode(c.stream, garbage);
        EXPECT_EQ(r.result, int64_t(c.decoded.size())) << c.what << "\n" << r.out;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_TRUE(r.sink.data == c.decoded) << c.what;
    }
}

TEST(LzmaDecode, AStreamWithoutSizeMustReachItsEndMark)
{
    if (!has_xz())
        GTEST_SKIP() << "xz is not installed: no stream without size to cut";
    bytes stream = xz_stream_of(text_bytes(100000));
    // Without its last 3 bytes the end mark can no longer be read completely. No declared size can
    // stand in for it, so the stream counts as cut even if all the data came out.
    stream.resize(stream.size() - 3);
    decode_run r = decode(stream);
    EXPECT_EQ(r.result, -14);
    EXPECT_TRUE(printed_as(r.out, cut_short, ",1\n"))
        << r.out;
}

// A stream with both a size and an end mark: the size decides. An end mark
// before it is a stream cut short.
TEST(LzmaDecode, AnEndMarkBeforeTheDeclaredSizeIsAStreamCutShort)
{
    bytes plain = text_bytes(80000);
    // The numbers are lc 3, lp 0 and pb 2, and true asks for an end mark. The header's size field
    // is replaced for each case below.
    bytes marked = to_bytes(sdk_lzma_stream(to_string(plain), 3, 0, 2, true));
    ASSERT_FALSE(marked.empty());
    // The data is 80000 bytes. At 80000 and 79999 the size is reached before the mark matters; at
    // 80001 the mark arrives one byte early and the decode fails. UINT64_MAX declares no size, so
    // there the mark is the proper end.
    struct {
        uint64_t size;
        int64_t result;
        std::string prefix, suffix;
    } cases[] = {
        {80000, 80000, "", ""},
        {79999, 79999, "", ""},
        {80001, -14, cut_short, ",1\n"},
        {UINT64_MAX, 80000, "", ""},
    };
    for (const auto &c : cases) {
        decode_run r = decode(with_header_field(marked, 5, c.size, 8));
        EXPECT_EQ(r.result, c.result) << c.size << "\n" << r.out;
        EXPECT_TRUE(printed_as(r.out, c.prefix, c.suffix)) << c.size << "\n" << r.out;
        // The smaller of the declared size and 80000: 79999 for the second case and 80000 for the
        // others, the failing one included.
        size_t delivered = c.size < plain.size() ? size_t(c.size) : plain.size();
        EXPECT_TRUE(r.sink.data == bytes(plain.begin(), plain.begin() + long(delivered))) << c.size;
    }
}

TEST(LzmaDecode, CorruptDataFailsWithTheDataStatus)
{
    bytes stream = lzma_stream_of(text_bytes(1000));
    // The header takes bytes 0 to 12, so byte 13 is the first of the coded data.
    stream[13] = 0x80;  // a range coder always starts with a zero byte
    decode_run r = decode(stream);
    EXPECT_EQ(r.result, -14);
    // The text has to start with decode_failed itself. The cut_short line in front of it would
    // mean that corrupt data was reported as missing input.
    EXPECT_TRUE(printed_as(r.out, decode_failed, ",1\n")) << r.out;
}

TEST(LzmaDecode, RefusedHeadersDeliverNothing)
{
    // The largest valid properties byte is (4 * 5 + 4) * 9 + 8 = 224, so 225 is the first one
    // refused. The size 1 << 63 is the smallest that does not fit a signed 64-bit count.
    bytes stream = lzma_stream_of(text_bytes(1000));
    struct {
        bytes stream;
        std::string out;
    } cases[] = {
        {with_header_field(stream, 0, 225, 1), ""},
        {with_header_field(stream, 5, uint64_t(1) << 63, 8), "lzma unpacked size too large,9223372036854775808\n"},
        {bytes(stream.begin(), stream.begin() + 12), ""},
    };
    for (const auto &c : cases) {
        decode_run r = decode(c.stream);
        EXPECT_EQ(r.result, -14);
        EXPECT_EQ(r.out, c.out);
        // Not even an empty delivery is made, unlike for a valid stream that declares 0 bytes.
        EXPECT_TRUE(r.sink.pieces.empty());
    }
}

TEST(LzmaDecode, TheDictionaryIsAtLeast4096AndAtMostTheDeclaredSize)
{
    bytes plain = text_bytes(3000);
    // 16 lies below the minimum of 4096, and 0xffffffff is far above the 3000 bytes declared. Both
    // have to decode to the same data.
    for (uint32_t dict : {16u, 0xffffffffu}) {
        decode_run r = decode(with_header_field(lzma_stream_of(plain), 1, dict, 4));
        EXPECT_EQ(r.result, 3000) << "dictionary " << dict;
        EXPECT_EQ(r.sink.data, plain);
    }
}

// The dictionary is cut to the declared size, and a match may still reach
// back over every byte decoded before it; a match reaching past the
// dictionary the header gives is corrupt data.
TEST(LzmaDecode, ACutDictionaryStillReachesBackOverTheWholeStream)
{
    bytes half = pattern_bytes(150000, 7);
    bytes plain = half;
    plain.insert(plain.end(), half.begin(), half.end());  // one match 150000 bytes back
    struct {
        // The dictionary written into the header, to compare with the match distance of 150000.
        // 300000 and 1 << 20 cover that distance and 65536 does not.
        uint32_t dict;
        bool decodes;
    } cases[] = {{0xffffffffu, true}, {1u << 20, true}, {300000, true}, {65536, false}};
    for (const auto &c : cases) {
        decode_run r = decode(with_header_field(lzma_stream_of(plain), 1, c.dict, 4));
        if (c.decodes) {
            EXPECT_EQ(r.result, 300000) << c.dict << "\n" << r.out;
            EXPECT_EQ(r.out, "") << c.dict;
            EXPECT_TRUE(r.sink.data == plain) << c.dict;
        } else {
            EXPECT_EQ(r.result, -14) << c.dict;
            EXPECT_TRUE(printed_as(r.out, decode_failed, ",1\n")) << r.out;
            // The match starts at byte 150000, so correct output cannot go beyond the first half.
            // The bound also keeps std::equal within plain.
            ASSERT_LE(r.sink.data.size(), half.size()) << "nothing from the match on";
            EXPECT_TRUE(std::equal(r.sink.data.begin(), r.sink.data.end(), plain.begin()));
        }
    }
}

// lc + lp above 4, which liblzma refused, are streams like any other; every
// properties byte below 225 is taken.
TEST(LzmaDecode, EveryPropertiesByteBelow225IsTaken)
{
    bytes plain = text_bytes(100000);
    bytes noise = pattern_bytes(30000, 8);
    plain.insert(plain.end(), noise.begin(), noise.end());
    std::string data = to_string(plain);
    // The sums lc + lp are 5, 12, 4, 8 and 8, so one case stays within 4 and the others exceed it,
    // with and without an end mark.
    struct {
        unsigned lc, lp, pb;
        bool end_mark;
    } cases[] = {{4, 1, 2, false}, {8, 4, 4, false}, {0, 4, 0, false}, {8, 0, 1, true}, {5, 3, 2, true}};
    for (const auto &c : cases) {
        std::string stream = sdk_lzma_stream(data, c.lc, c.lp, c.pb, c.end_mark);
        ASSERT_FALSE(stream.empty());
        // For lc 4, lp 1, pb 2 the byte is (2 * 5 + 1) * 9 + 4 = 103. For 8, 4, 4 it is 224, the
        // highest valid value.
        ASSERT_EQ(uint8_t(stream[0]), (c.pb * 5 + c.lp) * 9 + c.lc);
        decode_run r = decode(to_bytes(stream), pattern_bytes(100, 9));
        EXPECT_EQ(r.result, int64_t(plain.size())) << c.lc << c.lp << c.pb << "\n" << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.sink.data == plain) << c.lc << c.lp << c.pb;
    }
    // Shared by all 256 calls and checked after the loop, so the refused bytes 225 to 255 must
    // also leave 4096 in it.
    uint32_t dict = 0;
    for (int props = 0; props < 256; props++) {
        const uint8_t header[5] = {uint8_t(props), 0x10, 0, 0, 0};
        EXPECT_EQ(lzma_properties_dictionary(header, &dict), props < 225 ? 0 : -1) << props;
    }
    EXPECT_EQ(dict, 4096u) << "a dictionary of 16 bytes works as 4096";
}

// The address space of a child is capped far below the 4 GiB that the header
// asks for: only a dictionary cut to the declared size fits.
TEST(LzmaDecode, AHugeDictionaryIsCutToTheDeclaredSize)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the cap allows";
#else
    bytes plain = text_bytes(3000);
    bytes stream = with_header_field(lzma_stream_of(plain), 1, 0xffffffff, 4);
    temp_dir dir;
    write_bytes(dir.file("s"), stream);
    // fork copies unwritten stdio buffers. Flushing first keeps the child from printing the
    // parent's pending text a second time.
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        // 2 GiB as soft and hard limit. The size_t matters, because 2 << 30 does not fit an int.
        struct rlimit cap = {size_t(2) << 30, size_t(2) << 30};
        int fd = open_in(dir.file("s"));
        recording_sink sink;
        // The && order puts the cap in place before the decoder allocates. _exit skips destructors
        // and exit handlers, so the child does not go on as a second test run. Its verdict travels
        // in the exit status, because a gtest failure recorded in the child would not reach the
        // parent.
        _exit(setrlimit(RLIMIT_AS, &cap) == 0 && lzma_decode_region(fd, 0, uint32_t(stream.size()), record, &sink) == 3000 &&
                      sink.data == plain
                  ? 0
                  : 1);
    }
    // If fork fails, pid is -1 and waitpid may return -1 too, which would satisfy the ASSERT. A
    // status left at -1 does not count as a normal exit, so the test still fails.
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
}

// The header alone never decides how much memory a stream takes: without a
// size, or with one larger than 64 MiB, a dictionary above 64 MiB is refused.
TEST(LzmaDecode, AStreamMayNotAskForAHugeDictionary)
{
    bytes plain = text_bytes(3000);
    // The limit is 67108864 bytes, 64 MiB. The last case is one byte above it with a declared size
    // of 128 MiB, so cutting the dictionary to that size would not bring it under the limit.
    struct {
        uint64_t size;
        uint32_t dict;
        std::string line;
    } cases[] = {
        {UINT64_MAX, 0xffffffff, "lzma dictionary too large for a stream without size,4294967295>67108864\n"},
        {uint64_t(5) << 30, 0xff000000, "lzma dictionary too large,4278190080>67108864\n"},
        {uint64_t(1) << 27, (64u << 20) + 1, "lzma dictionary too large,67108865>67108864\n"},
    };
    for (const auto &c : cases) {
        bytes sized = with_header_field(lzma_stream_of(plain), 5, c.size, 8);
        decode_run r = decode(with_header_field(sized, 1, c.dict, 4));
        EXPECT_EQ(r.result, -14);
        // The reason comes first, then the general failure line. Its final status is 2 here, while
        // corrupt or cut data ends in 1.
        EXPECT_TRUE(printed_as(r.out, c.line + decode_failed, ",2\n")) << r.out;
        EXPECT_TRUE(r.sink.pieces.empty());
    }
}

TEST(LzmaDecode, AStreamDeclaringNothingDeliversOneEmptyPiece)
{
    for (const bytes &after : {bytes{}, pattern_bytes(100, 4)}) {
        decode_run r = decode(lzma_stream_of(bytes{}), after);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.out, "");
        // Exactly one call with length 0, so a sink gets to run even for an empty stream.
        EXPECT_EQ(r.sink.pieces, std::vector<int>{0});
    }
}

TEST(LzmaDecode, ASinkTakingHalfLosesPiecesButDecodingGoesOn)
{
    bytes plain = text_bytes(140000);
    decode_run r = decode(lzma_stream_of(plain), {}, true);
    // The result counts decoded bytes, not those the sink claimed to have taken.
    EXPECT_EQ(r.result, 140000);
    EXPECT_EQ(r.sink.data, plain) << "every piece was offered in order";
    std::string lost = "FileOutStream_Write() failed\ndecode write,but failed,skip\n";
    std::string expected;
    // A piece is lost when half of it is less than the whole, which holds for every length but 0.
    // The data comes as 65536, 65536 and 8928 bytes, giving three losses, and empty deliveries add
    // none.
    for (int len : r.sink.pieces)
        if (len / 2 != len)
            expected += lost;
    EXPECT_EQ(r.out, expected);
    EXPECT_GE(r.sink.pieces.size(), 3u);
}

// Both directions refuse descriptor 0 and an input that cannot be positioned,
// before anything reaches the sink.
TEST(LzmaRegion, DescriptorZeroAndAFailedSeekAreRefused)
{
    // A pipe cannot be positioned, so seeking on it fails with "Illegal seek", a descriptor that
    // is open and yet unusable as input.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    test_fd reader(pipe_fds[0]), writer(pipe_fds[1]);
    struct {
        int fd;
        std::string prefix, suffix;
    } cases[] = {
        {0, "invalid input fd,", ",(nil)\n"},
        {reader.fd, "failed to seek at 5,Illegal seek\n", ""},
    };
    // Decoder and encoder are held to the same text and the same -14, with one sink for both, so a
    // delivery from either would show at the end.
    for (const auto &c : cases) {
        recording_sink sink;
        std::string out = printed([&] { EXPECT_EQ(lzma_decode_region(c.fd, 5, 10, record, &sink), -14); });
        EXPECT_TRUE(printed_as(out, c.prefix, c.suffix)) << out;
        out = printed([&] { EXPECT_EQ(lzma_encode_region(c.fd, 5, 10, record, &sink), -14); });
        EXPECT_TRUE(printed_as(out, c.prefix, c.suffix)) << out;
        EXPECT_TRUE(sink.pieces.empty());
    }
}

TEST(LzmaDecode, SizeIsReadLittleEndian)
{
    // Byte 0 lands in the low word, byte 4 is the lowest of the high word, and byte 7 sets the top
    // bit. A swapped word or a size cut to 32 bits would change the result.
    const uint8_t size[8] = {0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x80};
    EXPECT_EQ(lzma_read_size(size), 0x8000000100000005ull);
}

// The constructor does the whole run: it writes both files, decodes the stream into out and reads
// the file back, so a test has just the fields to compare.
struct cypher1_run {
    temp_dir dir;
    int result = 0;
    std::string out;
    bytes output;
    cypher1_run(const bytes &stream, bool read_only_output)
    {
        write_bytes(dir.file("img"), stream);
        write_bytes(dir.file("out"), to_bytes("old contents longer than none"));
        test_fd in(open_in(dir.file("img")));
        // Writing through a descriptor opened for reading fails with "Bad file descriptor", a
        // write error that needs no full disk.
        test_fd out_fd(read_only_output ? open_in(dir.file("out")) : open_out(dir.file("out")));
        out = printed([&] { result = cypher1_decode_to_file(in.fd, 0, uint32_t(stream.size()), out_fd.fd, 0); });
        // out_fd is still open here, so the decoded bytes have to be in the file before it is
        // closed.
        output = read_bytes(dir.file("out"));
    }
};

TEST(Cypher1, AFileGetsTheDecodedBytes)
{
    bytes plain = text_bytes(100000);
    cypher1_run r(lzma_stream_of(plain), false);
    EXPECT_EQ(r.result, 100000);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.output, plain);
}

TEST(Cypher1, AFileThatCannotBeWrittenFails)
{
    cypher1_run r(lzma_stream_of(text_bytes(70000)), true);
    EXPECT_EQ(r.result, -14);
    // 70000 bytes arrive as 65536 and 4464, so the write error appears twice. Decoding goes on
    // after each, and the comparison of 0 written bytes with 70000 then turns the run into a
    // failure.
    std::string lost = "failed to write cypher1_decode file,Bad file descriptor\n"
                       "FileOutStream_Write() failed\ndecode write,but failed,skip\n";
    EXPECT_EQ(r.out, lost + lost + "bad decode size,0!=70000!\n");
}

TEST(Cypher1, TraceShowsEveryDelivery)
{
    temp_dir dir;
    test_fd out_fd(open_out(dir.file("out")));
    // The fourth value is the count that done starts from; the trace prints it before each
    // delivery is added.
    cypher1_ctx c{0, 0, out_fd.fd, 0, 1};
    const uint8_t data[] = {1, 2, 3};
    std::string out = printed([&] {
        EXPECT_EQ(cypher1_decode(&c, data, 3), 3);
        // An empty delivery is traced as well and leaves the count at 3.
        EXPECT_EQ(cypher1_decode(&c, data, 0), 0);
    });
    EXPECT_EQ(out, "cypher1_decode:0+=3\ncypher1_decode:3+=0\n");
    EXPECT_EQ(c.done, 3);
}

// The count of a file sink passes 2 GiB and 4 GiB without turning negative.
TEST(Cypher1, TheCountOfDeliveredBytesPasses2GiB)
{
    temp_dir dir;
    test_fd out_fd(open_out(dir.file("out")));
    // 0xfffffff0 is 4294967280, 16 below 4 GiB. Adding 32 gives 4294967312, where a 32-bit count
    // would wrap to 16.
    const int64_t start = 0xfffffff0;
    cypher1_ctx c{0, 0, out_fd.fd, start, 1};
    const uint8_t data[32] = {};
    std::string out = printed([&] { EXPECT_EQ(cypher1_decode(&c, data, 32), 32); });
    EXPECT_EQ(out, "cypher1_decode:4294967280+=32\n");
    EXPECT_EQ(c.done, start + 32);
}

TEST(LzmaEncode, StreamsCarryTheDefaultPropertiesAndTheSize)
{
    bytes stream = lzma_stream_of(text_bytes(100000));
    // 0x5d is 93 = (2 * 5 + 0) * 9 + 3, that is lc 3, lp 0, pb 2. The next four bytes are
    // 0x00040000 in little-endian order, a dictionary of 256 KiB.
    EXPECT_EQ(bytes(stream.begin(), stream.begin() + 5), (bytes{0x5d, 0x00, 0x00, 0x04, 0x00}));
    EXPECT_EQ(lzma_read_size(stream.data() + 5), 100000u);
    EXPECT_LT(stream.size(), 50000u);
}

TEST(LzmaEncode, XzReadsOurStreams)
{
    if (!has_xz())
        GTEST_SKIP() << "xz is not installed: nothing to cross-check our streams with";
    temp_dir dir;
    bytes plain = text_bytes(300000);
    // Decoding with a separate program catches a mistake that our encoder and decoder might share
    // and cancel out.
    write_bytes(dir.file("s.lzma"), lzma_stream_of(plain));
    std::string cmd = "xz --format=lzma -dc " + dir.file("s.lzma") + " >" + dir.file("s");
    ASSERT_EQ(system(cmd.c_str()), 0);
    EXPECT_EQ(read_bytes(dir.file("s")), plain);
}

// Accepts the 13-byte header whole and is one byte short on anything longer, so the failure comes
// after the header.
int refuse(void *, const uint8_t *, int len) { return len > 13 ? len - 1 : len; }
int refuse_header(void *, const uint8_t *, int) { return 0; }

TEST(LzmaEncode, ARegionFromAnOffsetAndItsFailures)
{
    temp_dir dir;
    bytes file = text_bytes(90000);
    write_bytes(dir.file("src"), file);
    test_fd in(open_in(dir.file("src")));
    recording_sink sink;
    // 1000 + 89000 is exactly the end of the 90000-byte file, so the region is read to its last
    // byte without falling short.
    ASSERT_EQ(lzma_encode_region(in.fd, 1000, 89000, record, &sink), 0);
    decode_run r = decode(sink.data);
    EXPECT_EQ(r.sink.data, bytes(file.begin() + 1000, file.end()));

    // A refused header adds a line of its own before the general one. The next case, refused
    // later, prints the general line alone.
    std::string out = printed([&] { EXPECT_EQ(lzma_encode_region(in.fd, 0, 90000, refuse_header, nullptr), -14); });
    EXPECT_TRUE(printed_as(out, "encode failed on write!\nfailed to Encode file,", "\n"))
        << out;
    out = printed([&] { EXPECT_EQ(lzma_encode_region(in.fd, 0, 90000, refuse, nullptr), -14); });
    EXPECT_TRUE(printed_as(out, "failed to Encode file,", "\n")) << out;
    // 100 + 90000 goes 100 bytes past the end of the file, the shortfall named in the message.
    out = printed([&] { EXPECT_EQ(lzma_encode_region(in.fd, 100, 90000, record, &sink), -14); });
    EXPECT_EQ(out.rfind("encode input ended before its size,100 bytes short\n", 0), 0u) << out;
}

} // namespace
