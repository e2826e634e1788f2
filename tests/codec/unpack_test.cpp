// Unscrambling whole images in place, and scrambling them for delivery.
#include <gtest/gtest.h>

#include <cstdio>

#include "codec/plain_image.h"
#include "codec/unpacker.h"
#include "codec_fixture.h"
#include "image/image_file.h"

namespace {

// Blocks of every shape the walk meets: fill after the payload, a payload
// of a multiple of 128, an empty one, then a stretch too short for a block.
bytes plain_image()
{
    // Each block is a 128-byte header and its payload filled up to a multiple of 16. The first
    // takes 128 + 1008 = 1136 bytes, the second 128 + 4096, the third its header alone, and the
    // last 128 + 80 for its 77 bytes.
    std::vector<bytes> blocks = {
        make_block(text_bytes(1000), 0, 1, "kernel"),
        make_block(pattern_bytes(4096, 1), 0, 4, "rootfs"),
        make_block(bytes{}, 0, 3, "empty"),
        make_block(pattern_bytes(77, 2), 0, 9, "last"),
    };
    // The 100 bytes at the end are fewer than a block header, so the walk has to stop there and
    // keep them unchanged.
    return make_rom(blocks, pattern_bytes(100, 3));
}

struct image_file {
    temp_dir dir;
    // Members are initialised in order of declaration, so dir has to stay above path.
    std::string path = dir.file("rom.img");
    explicit image_file(const bytes &b) { write_bytes(path, b); }
    bytes contents() const { return read_bytes(path); }
};

struct unpack_run {
    int result;
    std::string out;
    bytes after;
};

// Works on a fresh file and reads it back after the call, on failure too, so callers can check
// that a refused image was not touched.
unpack_run unpack(const bytes &image)
{
    image_file f(image);
    unpack_run r;
    r.out = printed([&] { r.result = rom_unpack(f.path.c_str()); });
    r.after = f.contents();
    return r;
}

// The types that the tests expect to succeed. Others used here, 0 and 5, are refused as invalid.
const uint32_t scrambling_types[] = {3, 4, 128, 129};

TEST(RomUnpack, APlainImageIsLeftAsItIs)
{
    for (uint32_t format : {0u, 1u, 2u}) {
        bytes image = plain_image();
        // The low half of the word at offset 12 is the format version, and 0 to 2 stand for an
        // image that is not scrambled. The word is set before seal_rom, so the sealed header is
        // the one with this version.
        set_be_word(image, 12, 0x03000000 | format);
        seal_rom(image);
        unpack_run r = unpack(image);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.after, image);
    }
}

TEST(RomUnpack, EveryScrambledVariantBecomesThePlainImage)
{
    bytes plain = plain_image();
    for (uint32_t version : {3u, 4u, 7u})
        for (uint32_t type : scrambling_types) {
            bytes image = scrambled_by_hand(plain, type, version);
            // Just types 3 and 4 are required to change the image; for 128 and 129 a scrambled
            // image equal to the plain one is accepted.
            if (type == 3 || type == 4) {
                ASSERT_NE(image, plain);
            }
            unpack_run r = unpack(image);
            EXPECT_EQ(r.result, 0) << "version " << version << " type " << type << ": " << r.out;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.after, plain) << "version " << version << " type " << type;
        }
}

TEST(RomUnpack, AnUnknownTypeFailsAtTheFirstBlockOnly)
{
    // The type is refused when the first block header, 128 bytes, is to be unscrambled.
    unpack_run r = unpack(scrambled_by_hand(plain_image(), 0, 3));
    EXPECT_EQ(r.result, -14);
    EXPECT_EQ(r.out, "invalid decrypt type,0\ndecrypt blk head failed(type=0,len=128)\n");

    // With no block to unscramble, the unknown type goes unnoticed and the ROM header alone is
    // turned back to its plain form.
    bytes no_blocks = make_rom({});
    r = unpack(scrambled_by_hand(no_blocks, 0, 3));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.after, no_blocks);
}

TEST(RomUnpack, ABlockFileIsRefused)
{
    bytes block = make_block(text_bytes(300), 0);
    unpack_run r = unpack(block);
    EXPECT_EQ(r.result, -14);
    EXPECT_EQ(r.out, "invalid ROM hdr magic,0xeb9f56c9\n");
    EXPECT_EQ(r.after, block);
}

// Offsets in plain_image(): blocks at 128, 1264, 5488, 5616, a tail at 5824; 5924 bytes.
struct malformed_case {
    const char *what;
    void (*spoil)(bytes &plain);  // applied to the plain image before scrambling
    // The scrambling type for the image. The case with type 5 spoils nothing else and fails on the
    // type itself.
    uint32_t type;
    const char *out;               // the lines, or nullptr when only the failure counts
};

void set_word(bytes &b, size_t at, uint32_t v) { set_be_word(b, at, v); }

// Offset 24 in a block header is the block's total size. 5616 + 320 = 5936 lies 12 bytes past the
// end of the image. 1264 + 0xffffff80 wraps to 1136 in 32 bits, which would look like a place
// inside the file, so the bound has to be checked without that overflow. The offsets 1264, 5488
// and 5616 are printed as 0x4f0, 0x1570 and 0x15f0.
const malformed_case malformed_cases[] = {
    {"a total of 0", [](bytes &b) { set_word(b, 5488 + 24, 0); }, 4, "invalid block total,0 at offset 0x1570\n"},
    {"a total below a header", [](bytes &b) { set_word(b, 1264 + 24, 127); }, 3,
     "invalid block total,127 at offset 0x4f0\n"},
    {"a block past the end", [](bytes &b) { set_word(b, 5616 + 24, 320); }, 4,
     "block at offset 0x15f0 runs past the end of the image,total=320\n"},
    {"a total that wraps", [](bytes &b) { set_word(b, 1264 + 24, 0xffffff80); }, 129,
     "block at offset 0x4f0 runs past the end of the image,total=4294967168\n"},
    {"a last block with a bad magic", [](bytes &b) { set_word(b, 5616, 0x12345678); }, 3,
     "invalid block magic found:0x12345678\n"},
    {"an unknown type", [](bytes &) {}, 5, "invalid decrypt type,5\ndecrypt blk head failed(type=5,len=128)\n"},
    {"a ROM hsize below its fixed words", [](bytes &b) { set_word(b, 4, 12); }, 3, "invalid ROM hdr size,12,file size 5924\n"},
    {"a ROM hsize beyond the file", [](bytes &b) { set_word(b, 4, 6000); }, 3, nullptr},
    {"a ROM hsize whose CRC the header check cannot cover", [](bytes &b) { set_word(b, 4, 200); }, 4,
     "rom or block file too small,128<200\ninvalid ROM hdr size,200,file size 5924\n"},
};

TEST(RomUnpack, AFailedUnpackLeavesTheFileAsItWas)
{
    for (const malformed_case &c : malformed_cases)
        for (uint32_t version : {3u, 4u}) {
            // Built anew for each turn because spoil changes it in place.
            bytes plain = plain_image();
            c.spoil(plain);
            bytes image = scrambled_by_hand(plain, c.type, version);
            unpack_run r = unpack(image);
            EXPECT_EQ(r.result, -14) << c.what;
            if (c.out) {
                EXPECT_EQ(r.out, c.out) << c.what;
            }
            // Several cases break a later block while the ones before it are sound. The file must
            // still match byte for byte, so no earlier block may be left unscrambled in it.
            EXPECT_EQ(r.after, image) << c.what << ", version " << version;
        }
}

TEST(RomUnpack, AStoredHeaderWithABadCrcIsRefusedBeforeAnything)
{
    bytes image = scrambled_by_hand(plain_image(), 4, 4);
    // Flips one bit inside the header after it was completed, so the stored CRC no longer fits.
    image[40] ^= 1;
    unpack_run r = unpack(image);
    EXPECT_EQ(r.result, -14);
    EXPECT_EQ(r.after, image);
}

struct pack_run {
    int result;
    std::string out;
    bytes after;
};

// Like unpack, runs on a fresh file and returns its contents afterwards, whether or not the call
// succeeded.
pack_run pack(const bytes &image, uint32_t type, uint32_t version, uint32_t chunk)
{
    image_file f(image);
    pack_run r;
    r.out = printed([&] { r.result = rom_pack(f.path.c_str(), type, version, chunk); });
    r.after = f.contents();
    return r;
}

TEST(RomPack, ScramblesAsTheFormatSaysAndUnpacksBack)
{
    bytes plain = plain_image();
    for (uint32_t version : {3u, 4u})
        for (uint32_t type : scrambling_types)
            for (uint32_t chunk : {64u, 128u, 65536u}) {
                pack_run p = pack(plain, type, version, chunk);
                ASSERT_EQ(p.result, 0) << p.out;
                // The expected image does not depend on chunk: the size of the pieces must not
                // show in the result. Each size is a multiple of 64, so the key position is right
                // at the start of every piece.
                EXPECT_EQ(p.after, scrambled_by_hand(plain, type, version))
                    << "version " << version << " type " << type << " chunk " << chunk;
                int code = 0;
                std::string out = printed([&] { code = check_header(p.after.data(), 128); });
                EXPECT_EQ(code, 0) << "the stored header passes its CRC: " << out;
                // Goes on from the packed bytes, so packing and unpacking together have to give
                // back the plain image.
                unpack_run u = unpack(p.after);
                EXPECT_EQ(u.result, 0) << u.out;
                EXPECT_EQ(u.after, plain);
            }
}

TEST(RomPack, RequestsThatCouldNotBeUnpackedChangeNothing)
{
    bytes plain = plain_image();
    bytes scrambled = scrambled_by_hand(plain, 3, 3);
    bytes spoiled = plain;
    // Sets the total of the last block to 0, so a request with valid arguments still fails on the
    // image, after three sound blocks.
    set_be_word(spoiled, 5616 + 24, 0);
    struct {
        // A reference, so most cases share the images above. The block file in the last case is a
        // temporary, whose life the braces extend to that of the array.
        const bytes &image;
        uint32_t type, version, chunk;
        const char *out;
    } cases[] = {
        {plain, 3, 2, 128, "invalid scrambled format version,2\n"},
        {plain, 3, 0x10000, 128, "invalid scrambled format version,65536\n"},
        {plain, 4, 3, 100, "invalid scramble chunk,100, must be a multiple of 64\n"},
        {plain, 4, 3, 0, "invalid scramble chunk,0, must be a multiple of 64\n"},
        {plain, 0, 3, 128, "invalid encrypt type,0\n"},
        {scrambled, 3, 3, 128, "rom already scrambled,format=0x03000003\n"},
        {spoiled, 4, 4, 128, "invalid block total,0 at offset 0x15f0\n"},
        {make_block(text_bytes(10), 0), 3, 3, 128, "invalid ROM hdr magic,0xeb9f56c9\n"},
    };
    // Each request is refused with one exact line. Version 2 is below the first scrambled version,
    // 65536 does not fit the 16-bit version field, and an image that is already scrambled must not
    // be scrambled twice.
    for (const auto &c : cases) {
        pack_run p = pack(c.image, c.type, c.version, c.chunk);
        EXPECT_EQ(p.result, -14) << c.out;
        EXPECT_EQ(p.out, c.out);
        EXPECT_EQ(p.after, c.image) << c.out;
    }
}

} // namespace

// read_plain_image: the bytes rom_unpack would leave, the file untouched.
struct plain_read {
    int result;
    std::string out;
    bytes got;
    bytes after;
};

plain_read read_plain(const bytes &image)
{
    image_file f(image);
    plain_read r;
    r.out = printed([&] {
        r.result = read_plain_image(
            f.path.c_str(),
            [](void *ctx, const uint8_t *data, size_t len) {
                EXPECT_LE(len, 65536u);
                static_cast<bytes *>(ctx)->insert(static_cast<bytes *>(ctx)->end(), data, data + len);
                return 0;
            },
            &r.got);
    });
    r.after = f.contents();
    return r;
}

TEST(PlainImage, EveryVariantReadsAsItUnscrambles)
{
    // beside the small blocks: payloads that span several windows, and a
    // block whose hsize is short of a header, so its payload pieces start
    // inside the header
    bytes big = plain_image();
    bytes wide = make_block(pattern_bytes(200000, 5), 0, 2, "wide");
    bytes short_head = make_block(pattern_bytes(70000, 6), 0, 6, "short");
    set_be_word(short_head, 4, 96);
    std::vector<bytes> blocks = {wide, short_head, make_block(text_bytes(65536), 0, 1, "even")};
    for (const bytes &plain : {big, make_rom(blocks, pattern_bytes(90, 7))})
        for (uint32_t version : {3u, 4u, 7u})
            for (uint32_t type : scrambling_types) {
                bytes image = scrambled_by_hand(plain, type, version);
                plain_read r = read_plain(image);
                EXPECT_EQ(r.result, 0) << r.out;
                EXPECT_EQ(r.got, unpack(image).after) << "version " << version << " type " << type;
                EXPECT_EQ(r.after, image);
            }
    plain_read r = read_plain(big);
    EXPECT_EQ(r.got, big);
}

TEST(PlainImage, AMalformedImageFailsWithTheUnpackersLines)
{
    for (const malformed_case &c : malformed_cases) {
        bytes plain = plain_image();
        c.spoil(plain);
        bytes image = scrambled_by_hand(plain, c.type, 4);
        plain_read r = read_plain(image);
        EXPECT_EQ(r.result, -14) << c.what;
        EXPECT_EQ(r.out, unpack(image).out) << c.what;
        EXPECT_EQ(r.after, image);
    }
}
