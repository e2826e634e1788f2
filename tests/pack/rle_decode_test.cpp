/*
 * Exercises the streaming run-length decoder: containers from rle_of() go in through rle_feed(),
 * rle_decode_record() expands one buffered record at a time, and rle_take() removes expanded bytes
 * from the front of the output. The caller owns both buffers, while rle_state keeps the parsed
 * header and the counts of buffered input and waiting output. The order is init, a first feed
 * holding the full header, then decode and take in turn. Refusals come back as -14, and buffers
 * prefilled with 0xee make a stray write visible.
 */
#include <cstring>

#include "pack_test_util.h"

namespace {

// Firmware-like input: text, long runs, short runs and noise.
bytes mixed_input()
{
    // The seed and lengths are fixed, so each call gives the same 15915 bytes, which fit a default
    // decoder's output room in one go. The long runs have part * 37 % 700 bytes: part 18 gives
    // 666, part 19 only 3, below the minimum run of 6 that the tests encode with. The 0xff runs of
    // 0 to 6 bytes lie around that minimum too.
    bytes in;
    uint32_t x = 12345;
    for (int part = 0; part < 40; part++) {
        const char *t = "kernel image 0x8000 load; ";
        in.insert(in.end(), t, t + strlen(t));
        in.insert(in.end(), size_t(part * 37 % 700), uint8_t(part));
        in.insert(in.end(), size_t(part % 7), 0xff);
        for (int i = 0; i < 50; i++) {
            x = x * 1103515245 + 12345;
            // The low bits of a generator like this repeat after a few steps, so the noise is
            // taken from bits 16 to 23.
            in.push_back(uint8_t(x >> 16));
        }
    }
    return in;
}

// Keeps a state together with the rooms it works on. Feeding and decoding are not given the input
// buffer again, so the state depends on the one passed to init: do not resize input or copy a
// decoder while it is in use.
struct decoder {
    bytes input;
    bytes output;
    rle_state state;
    explicit decoder(uint32_t input_room = 70000, uint32_t output_room = 70000)
        : input(input_room), output(output_room)
    {
        EXPECT_EQ(rle_decoder_init(&state, input.data(), input_room, output_room), 0);
    }
    // Decodes every complete record and takes the bytes into out.
    void drain(bytes *out)
    {
        // A running total: records decoded before a take line up one behind the other in output.
        uint32_t waiting = 0;
        // An incomplete record and a refused one both end the loop, so the tests compare the
        // collected bytes to notice an early stop.
        while (rle_decode_record(&state, output.data(), &waiting) == 0) {
        }
        out->insert(out->end(), output.begin(), output.begin() + waiting);
        // Taking the full count lets the next record start at the front of the room again. With
        // one-byte pieces there is often nothing waiting, and a take of 0 bytes has to return 0.
        EXPECT_EQ(rle_take(&state, output.data(), waiting), int(waiting));
    }
};

class RleFeedPieces : public testing::TestWithParam<size_t> {};

TEST_P(RleFeedPieces, ReproducesTheInput)
{
    bytes in = mixed_input();
    bytes c = rle_of(in, 6, 1024);
    decoder d;
    // The header goes in whole because a first piece shorter than it is refused; only the records
    // are cut up.
    ASSERT_EQ(rle_feed(&d.state, c.data(), RLE_HEADER_SIZE), 0);
    bytes out;
    for (size_t at = RLE_HEADER_SIZE; at < c.size(); at += GetParam()) {
        // Pieces of 1 and 3 bytes split even the 4-byte record headers, while 1 << 20 exceeds the
        // container and feeds all records at once.
        size_t n = std::min(GetParam(), c.size() - at);
        ASSERT_EQ(rle_feed(&d.state, c.data() + at, int32_t(n)), 0);
        d.drain(&out);
    }
    EXPECT_EQ(out, in);
    EXPECT_EQ(d.state.buffered, 0u);
}

INSTANTIATE_TEST_SUITE_P(PieceSizes, RleFeedPieces, testing::Values(1, 3, 1000, 1 << 20));

TEST(RleDecode, WholeContainerInOnePiece)
{
    bytes in = mixed_input();
    bytes c = rle_of(in, 6, 1024);
    decoder d;
    ASSERT_EQ(rle_feed(&d.state, c.data(), int32_t(c.size())), 0);
    bytes out;
    d.drain(&out);
    EXPECT_EQ(out, in);
}

TEST(RleDecode, FirstPieceShorterThanTheHeaderIsRefused)
{
    bytes c = rle_of(to_bytes("hello"), 6, 1024);
    decoder d;
    // One byte short of the 48-byte header.
    EXPECT_EQ(rle_feed(&d.state, c.data(), 47), -14);
    uint32_t waiting = 9;
    EXPECT_EQ(rle_decode_record(&d.state, d.output.data(), &waiting), -14);
    EXPECT_EQ(d.state.buffered, 0u);
}

// Containers with a field broken after encoding: (offset, byte) and what
// feeding and decoding them does.
struct broken_case {
    const char *what;
    size_t offset;
    uint8_t value;
    // Expected result of rle_feed(); 0 means that the broken field is noticed only when the record
    // is decoded.
    int feed;
    const char *message;
};

void PrintTo(const broken_case &c, std::ostream *os) { *os << c.what; }

class RleBroken : public testing::TestWithParam<broken_case> {};

TEST_P(RleBroken, IsRefusedWithoutOutput)
{
    const broken_case &b = GetParam();
    bytes c = rle_of(to_bytes("abcdefgh"), 6, 1024);
    c[b.offset] = b.value;
    decoder d;
    std::fill(d.output.begin(), d.output.end(), 0xee);
    ASSERT_EQ(rle_feed(&d.state, c.data(), int32_t(c.size())), b.feed);
    uint32_t waiting = 9;
    std::string said = printed([&] {
        EXPECT_EQ(rle_decode_record(&d.state, d.output.data(), &waiting), -14);
    });
    EXPECT_EQ(said, b.message);
    EXPECT_EQ(d.output, bytes(d.output.size(), 0xee));
    // waiting is checked only where the feed got through, since a refused feed leaves no header to
    // decode with.
    if (b.feed == 0) {
        EXPECT_EQ(waiting, 0u);
    }
    // Nothing more is taken after a refusal.
    EXPECT_EQ(rle_feed(&d.state, c.data(), int32_t(c.size())), -14);
}

// Offset RLE_HEADER_SIZE + 2 is the kind byte of the first record, behind its two length bytes.
// Literals are kind 1 and runs kind 2, so 0 and 3 lie just outside. 0x5d replaces the leading
// magic byte 0x5c, and offset 44 holds the record header size, which is 4 in a good container.
INSTANTIATE_TEST_SUITE_P(
    Fields, RleBroken,
    testing::Values(broken_case{"kind0", RLE_HEADER_SIZE + 2, 0, 0, "invalid blk format,0\n"},
                    broken_case{"kind3", RLE_HEADER_SIZE + 2, 3, 0, "invalid blk format,3\n"},
                    broken_case{"magic", 0, 0x5d, -14, ""},
                    broken_case{"record_hsize", 44, 5, -14, ""}),
    [](const testing::TestParamInfo<broken_case> &i) { return std::string(i.param.what); });

TEST(RleDecode, IncompleteRecordWaitsForTheRest)
{
    bytes in = to_bytes("0123456789abcdef");
    bytes c = rle_of(in, 6, 1024);
    decoder d;
    // The container has 48 + 4 + 16 = 68 bytes, so leaving out the last one buffers 19 record
    // bytes. This -14 is not final: the missing byte completes the record.
    ASSERT_EQ(rle_feed(&d.state, c.data(), int32_t(c.size() - 1)), 0);
    uint32_t waiting = 9;
    EXPECT_EQ(rle_decode_record(&d.state, d.output.data(), &waiting), -14);
    EXPECT_EQ(waiting, 0u);
    EXPECT_EQ(d.state.buffered, c.size() - 1 - RLE_HEADER_SIZE);
    ASSERT_EQ(rle_feed(&d.state, c.data() + c.size() - 1, 1), 0);
    EXPECT_EQ(rle_decode_record(&d.state, d.output.data(), &waiting), 0);
    EXPECT_EQ(bytes(d.output.begin(), d.output.begin() + waiting), in);
}

// The caller's rooms bound every write: a piece that does not fit in the
// input room is refused whole, a record that does not fit in the output
// room stays buffered until the caller takes the waiting bytes.
TEST(RleDecode, StaysWithinTheCallersRooms)
{
    bytes c = rle_of(to_bytes(std::string(100, 'r') + "xy"), 6, 1024); // a run of 100, a literal of 2
    // Init is told of 10 and 60 bytes only; the 16 behind each room are guards.
    bytes input(10 + 16, 0xee), output(60 + 16, 0xee);
    rle_state st;
    ASSERT_EQ(rle_decoder_init(&st, input.data(), 10, 60), 0);
    // The records need 5 + 6 = 11 bytes, one more than the input room. The header of a refused
    // first piece is not kept either, so the next feed starts with it again.
    EXPECT_EQ(rle_feed(&st, c.data(), int32_t(c.size())), -14);
    EXPECT_EQ(st.buffered, 0u);
    EXPECT_NE(st.header.magic.get(), RLE_MAGIC);
    // 53 bytes pass into a room of 10 because only the 5 record bytes count against it.
    ASSERT_EQ(rle_feed(&st, c.data(), RLE_HEADER_SIZE + 5), 0); // header and the run record
    uint32_t waiting = 9;
    EXPECT_EQ(rle_decode_record(&st, output.data(), &waiting), -14);
    EXPECT_EQ(st.buffered, 5u);
    EXPECT_EQ(bytes(input.begin() + 10, input.end()), bytes(16, 0xee));
    EXPECT_EQ(output, bytes(76, 0xee));
}

TEST(RleDecode, TakeMovesTheRestToTheFront)
{
    bytes in = to_bytes("abcdefgh");
    bytes c = rle_of(in, 6, 1024);
    decoder d;
    ASSERT_EQ(rle_feed(&d.state, c.data(), int32_t(c.size())), 0);
    uint32_t waiting = 0;
    ASSERT_EQ(rle_decode_record(&d.state, d.output.data(), &waiting), 0);
    EXPECT_EQ(rle_take(&d.state, d.output.data(), 3), 3);
    EXPECT_EQ(std::string(d.output.begin(), d.output.begin() + 5), "defgh");
    // Asking for more than is waiting takes what there is, here the 5 bytes left of 8.
    EXPECT_EQ(rle_take(&d.state, d.output.data(), 100), 5);
    EXPECT_EQ(d.state.waiting, 0u);
}

TEST(RleDecode, RefusesMissingArguments)
{
    uint8_t buf[64];
    rle_state st;
    uint32_t n;
    EXPECT_EQ(rle_decoder_init(nullptr, buf, 64, 64), -14);
    EXPECT_EQ(rle_decoder_init(&st, buf, 0, 64), -14);
    ASSERT_EQ(rle_decoder_init(&st, buf, 64, 64), 0);
    EXPECT_EQ(rle_feed(&st, nullptr, 10), -14);
    EXPECT_EQ(rle_feed(&st, buf, 0), -14);
    EXPECT_EQ(rle_decode_record(&st, buf, &n), -14); // no header yet
    EXPECT_EQ(rle_take(&st, buf, 1), -14);
}

TEST(RleHeader, SizesAndChecks)
{
    bytes c = rle_of(to_bytes("abcdefgh"), 6, 1024);
    // h points into c, so the changed magic byte further down is seen through it without another
    // cast.
    const rle_header *h = reinterpret_cast<const rle_header *>(c.data());
    uint32_t raw = 0, packed = 0, a = 0, b = 0;
    EXPECT_EQ(rle_sizes(h, &raw, &packed), 0);
    EXPECT_EQ(raw, 8u);
    EXPECT_EQ(packed, c.size());
    // Either result pointer may be null when the caller wants just one of the two checks.
    EXPECT_EQ(rle_checks(h, &a, nullptr), 0);
    EXPECT_EQ(rle_checks(h, nullptr, &b), 0);
    EXPECT_EQ(a, 0x11223344u);
    EXPECT_EQ(b, 0x55667788u);
    c[0] ^= 1;
    EXPECT_EQ(rle_sizes(h, &raw, &packed), -14);
    EXPECT_EQ(rle_checks(h, &a, &b), -14);
    EXPECT_EQ(rle_sizes(nullptr, &raw, &packed), -14);
}

} // namespace
