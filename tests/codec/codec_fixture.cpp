/*
 * Makes the inputs of the codec tests: repeatable byte patterns, LZMA streams, and blocks and ROM
 * images assembled field by field. Data flows upwards: a payload, perhaps from lzma_stream_of,
 * goes into make_block, the blocks go into make_rom, and scrambled_by_hand turns the plain image
 * into the expected scrambled one. Header words are big-endian and are reached by byte offset
 * through be_word and set_be_word, which do not check the offset. The header CRC is written after
 * the other header fields, so a test that edits a ROM header afterwards has to call seal_rom.
 */
#include "codec_fixture.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "codec/lzma_codec.h"
#include "codec/scrambler.h"
#include "image/checksum.h"
#include "image/rom_image.h"

// A xorshift generator, so the same size and seed give the same bytes on every run. The state must
// not be 0, which would stay 0 for ever; the + 1 makes seed 0 start from 1.
bytes pattern_bytes(size_t n, uint32_t seed)
{
    bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = uint8_t(x >> 11);
    }
    return b;
}

// Repeats the word list but replaces about one byte in 32 (8 of the 256 values of the top byte) by
// noise, so the data compresses without being a mere repetition. The - 1 leaves out the string's
// closing zero.
bytes text_bytes(size_t n)
{
    static const char words[] = "kernel rootfs nand erase block page spare boot env image ";
    bytes b(n);
    uint32_t x = 7;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245 + 12345;
        b[i] = (x >> 24) < 8 ? uint8_t(x >> 16) : uint8_t(words[i % (sizeof words - 1)]);
    }
    return b;
}

bytes to_bytes(const std::string &s) { return bytes(s.begin(), s.end()); }
std::string to_string(const bytes &b) { return std::string(b.begin(), b.end()); }
void write_bytes(const std::string &path, const bytes &b) { write_file(path, to_string(b)); }
bytes read_bytes(const std::string &path) { return to_bytes(read_file(path)); }

// A failed open leaves -1 here, and tests also pass such a descriptor on purpose; there is nothing
// to close then.
test_fd::~test_fd()
{
    if (fd >= 0)
        close(fd);
}

int open_in(const std::string &path) { return open(path.c_str(), O_RDONLY); }
int open_out(const std::string &path) { return open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644); }

namespace {

// The encoder's output callback: ctx is the bytes vector to append to, and returning len reports
// that everything was taken.
int collect(void *ctx, const uint8_t *data, int len)
{
    static_cast<bytes *>(ctx)->insert(static_cast<bytes *>(ctx)->end(), data, data + len);
    return len;
}

} // namespace

// The encoder reads from a descriptor, hence the detour through a file. EXPECT is used because
// ASSERT returns without a value and does not compile in a function that returns one.
bytes lzma_stream_of(const bytes &data)
{
    temp_dir dir;
    write_bytes(dir.file("in"), data);
    test_fd in(open_in(dir.file("in")));
    bytes stream;
    EXPECT_EQ(lzma_encode_stream(collect, &stream, in.fd, data.size()), 0);
    return stream;
}

// Unlike the image headers, these fields are little-endian: a dict of 0x00010000 is stored as 00
// 00 01 00. One byte, four and eight make the 13.
bytes lzma_header(uint8_t props, uint32_t dict, uint64_t size)
{
    bytes h{props};
    for (int k = 0; k < 4; k++)
        h.push_back(uint8_t(dict >> (8 * k)));
    for (int k = 0; k < 8; k++)
        h.push_back(uint8_t(size >> (8 * k)));
    return h;
}

uint32_t be_word(const bytes &b, size_t offset)
{
    // The casts come before the shifts because a uint8_t is promoted to int, where a byte of 0x80
    // or more shifted by 24 does not fit.
    return uint32_t(b[offset]) << 24 | uint32_t(b[offset + 1]) << 16 | uint32_t(b[offset + 2]) << 8 | b[offset + 3];
}

void set_be_word(bytes &b, size_t offset, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        b[offset + k] = uint8_t(v >> (24 - 8 * k));
}

namespace {

// The header CRC of a header held in a byte vector (crc32 wants it aligned).
uint32_t header_crc_of(const bytes &b, size_t offset, uint32_t hsize)
{
    // Rounds up to whole words, so an hsize of 13 takes 4 words; the vector starts zeroed, which
    // leaves the spare bytes 0.
    std::vector<uint32_t> aligned((hsize + 3) / 4);
    memcpy(aligned.data(), b.data() + offset, hsize);
    return header_crc(aligned.data(), hsize);
}

} // namespace

bytes make_block(const bytes &stored, uint32_t cypher, uint32_t type, const char *name)
{
    // The bytes missing to the next multiple of 16: 14 stored bytes need 2, and 16 need none.
    // Negating the unsigned size wraps, which is well defined.
    uint32_t fill = uint32_t(-stored.size() & 15);
    blk_header h;
    memset(&h, 0, sizeof h);
    h.magic.set(BLK_MAGIC);
    h.hsize.set(HEADER_SIZE);
    h.format.set(1);
    // length counts the payload alone, total also the header and the fill: 14 stored bytes give
    // length 14 and total 128 + 14 + 2 = 144.
    h.length.set(uint32_t(stored.size()));
    h.total.set(HEADER_SIZE + uint32_t(stored.size()) + fill);
    h.verify.set(0xffffffff);
    h.type.set(type);
    // strnlen stops at the field's size, so a longer name is cut and one that fills the field has
    // no closing zero.
    memcpy(h.name, name, strnlen(name, sizeof h.name));
    h.cypher.set(cypher);
    bytes b(reinterpret_cast<uint8_t *>(&h), reinterpret_cast<uint8_t *>(&h) + HEADER_SIZE);
    set_be_word(b, HCRC_OFFSET, header_crc_of(b, 0, HEADER_SIZE));
    b.insert(b.end(), stored.begin(), stored.end());
    b.insert(b.end(), fill, 0);
    return b;
}

bytes make_rom(const std::vector<bytes> &blocks, const bytes &tail)
{
    rom_header h;
    memset(&h, 0, sizeof h);
    h.magic.set(ROM_MAGIC);
    h.hsize.set(HEADER_SIZE);
    h.format.set(2);
    // Only the blocks count: two blocks of 144 bytes give length 288 and blocks 2, whatever tail
    // holds. That lets a test put bytes after the image that its header does not mention.
    size_t length = 0;
    for (const bytes &blk : blocks)
        length += blk.size();
    h.length.set(uint32_t(length));
    h.verify.set(0xffffffff);
    h.blocks.set(uint32_t(blocks.size()));
    memcpy(h.dev_name, "board", 5);
    memcpy(h.version, "7.1.0", 5);
    for (int i = 0; i < 16; i++)
        h.cid[i] = uint8_t(0xc0 + i);
    bytes b(reinterpret_cast<uint8_t *>(&h), reinterpret_cast<uint8_t *>(&h) + HEADER_SIZE);
    set_be_word(b, HCRC_OFFSET, header_crc_of(b, 0, HEADER_SIZE));
    for (const bytes &blk : blocks)
        b.insert(b.end(), blk.begin(), blk.end());
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

namespace {

// The scramblers by type, quietly: an unknown type leaves the bytes.
void scramble(uint32_t type, uint8_t *p, int len)
{
    if (type == 3)
        cypher3_encode(p, len);
    if (type == 4)
        cypher4_encode(p, len);
}

} // namespace

bytes scrambled_by_hand(const bytes &plain, uint32_t type, uint32_t version)
{
    bytes b = plain;
    uint32_t hsize = std::min<uint32_t>(be_word(b, 4), uint32_t(b.size()));
    for (size_t off = hsize; off + HEADER_SIZE <= b.size();) {
        // These words must be read before the next line scrambles the header they stand in.
        uint32_t magic = be_word(b, off), bhsize = be_word(b, off + 4), total = be_word(b, off + 24);
        scramble(type, b.data() + off, HEADER_SIZE);
        // A malformed block ends the walk; its header is scrambled all the same.
        if (magic != BLK_MAGIC || total < HEADER_SIZE || total > b.size() - off || bhsize > total)
            break;
        // The payload and its fill form a range of their own, separate from the header, so the
        // scrambler starts afresh at bhsize.
        scramble(type, b.data() + off + bhsize, int(total - bhsize));
        off += total;
    }
    // Type 4 with version 3 gives 0x04000003.
    set_be_word(b, 12, type << 24 | version);
    // From version 4 on the ROM header itself is encoded past its first 16 bytes, with cypher3
    // whatever the type. The magic, the header size and the format word just set lie in those 16
    // and stay readable.
    if (version >= 4)
        cypher3_encode(b.data() + 16, int(hsize) - 16);
    // Last, because the CRC covers the header as it is stored, with the new format word and any
    // scrambling.
    set_be_word(b, HCRC_OFFSET, header_crc_of(b, 0, hsize));
    return b;
}

void seal_rom(bytes &b)
{
    // The range comes from the header's own size word, so b must hold at least that many bytes.
    set_be_word(b, HCRC_OFFSET, header_crc_of(b, 0, be_word(b, 4)));
}
