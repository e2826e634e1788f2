#include "support/fixture.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/checksum.h"

namespace {

// Text as long as the field or longer is cut to the width and has no NUL after it; shorter text is
// filled up with zeros.
void put_text(char *field, size_t width, const std::string &text)
{
    memset(field, 0, width);
    memcpy(field, text.data(), text.size() < width ? text.size() : width);
}

uint32_t payload_verify(const block_fields &b)
{
    uint32_t length = uint32_t(b.payload.size());
    if (b.check == BLK_CHECK_CRC)
        return crc32(0, b.payload.data(), length);
    if (b.check == BLK_CHECK_CHECKSUM)
        return sum32(0, b.payload.data(), length);
    return 0xffffffff;
}

} // namespace

std::string make_block(const block_fields &b)
{
    blk_header h{};
    uint32_t length = uint32_t(b.payload.size());
    uint32_t total = HEADER_SIZE + ((length + 15) & ~15u);
    h.magic.set(BLK_MAGIC);
    h.hsize.set(HEADER_SIZE);
    h.format.set(1);
    h.flags.set(b.check << 8 | b.extra_flags);
    h.length.set(length);
    h.total.set(total);
    h.verify.set(payload_verify(b));
    h.type.set(b.type);
    h.id.set(b.id);
    put_text(h.name, sizeof h.name, b.name);
    put_text(h.version, sizeof h.version, b.version);
    h.cypher.set(b.cypher);
    h.data.set(b.data);
    h.hcrc.set(header_crc(&h, HEADER_SIZE));
    std::string bytes(reinterpret_cast<const char *>(&h), sizeof h);
    bytes += b.payload;
    bytes.resize(total, '\0');
    return bytes;
}

std::string make_rom(const rom_fields &r, const std::vector<std::string> &blocks)
{
    rom_header h{};
    uint32_t length = 0;
    for (const std::string &b : blocks)
        length += uint32_t(b.size());
    h.magic.set(ROM_MAGIC);
    h.hsize.set(HEADER_SIZE);
    h.format.set(r.format);
    h.flags.set(r.flags);
    h.length.set(length);
    h.verify.set(0xffffffff);
    h.blocks.set(uint32_t(blocks.size()));
    h.dev_id.set(r.dev_id);
    put_text(h.dev_name, sizeof h.dev_name, r.dev_name);
    put_text(h.oem_name, sizeof h.oem_name, r.oem_name);
    put_text(h.version, sizeof h.version, r.version);
    h.hw_id.set(r.hw_id);
    h.sw_id.set(r.sw_id);
    memcpy(h.cid, r.cid, sizeof h.cid);
    h.hcrc.set(header_crc(&h, HEADER_SIZE));
    std::string bytes(reinterpret_cast<const char *>(&h), sizeof h);
    for (const std::string &b : blocks)
        bytes += b;
    return bytes;
}

uint32_t get_be32(const std::string &bytes, size_t offset)
{
    // Copying through be32 works at any alignment. There is no range check: offset + 4 must not
    // exceed the size of bytes.
    be32 w;
    memcpy(w.b, bytes.data() + offset, 4);
    return w.get();
}

void put_be32(std::string &bytes, size_t offset, uint32_t value)
{
    be32 w;
    w.set(value);
    memcpy(&bytes[offset], w.b, 4);
}

void reseal_header(std::string &bytes, size_t offset)
{
    alignas(4) uint8_t head[MAX_BLK_HSIZE] = {};
    // The size comes from the image and a test may have changed it, so it is capped at the
    // buffer's size before the copy.
    uint32_t hsize = get_be32(bytes, offset + 4);
    if (hsize > sizeof head)
        hsize = sizeof head;
    // If the image ends inside the header, only the bytes present are copied and the rest of head
    // counts as zeros. offset must not lie beyond the end, or the unsigned subtraction wraps.
    memcpy(head, bytes.data() + offset, hsize < bytes.size() - offset ? hsize : bytes.size() - offset);
    put_be32(bytes, offset + HCRC_OFFSET, header_crc(head, hsize));
}

std::string strf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *text = nullptr;
    int n = vasprintf(&text, fmt, ap);
    va_end(ap);
    if (n < 0)
        return ""; // text is undefined after a failure: nothing to free
    // vasprintf() allocated the text, so it is copied into the string before being freed; n does
    // not count the final NUL.
    std::string s(text, size_t(n));
    free(text);
    return s;
}
