#include <cstring>

#include "base/say.h"
#include "codec/lzma_codec.h"
#include "codec/rle.h"
#include "codec/scrambler.h"
#include "image/checksum.h"
#include "image/rom_image.h"
#include "pack/block_payload.h"
#include "pack/pack.h"

namespace {

constexpr uint32_t LZMA_ALONE_HEADER = 13;
constexpr uint32_t RLE_BLOCK_MIN_RUN = 10;
constexpr uint32_t RLE_BLOCK_MAX_RECORD = 1024;
constexpr uint32_t SCRAMBLE_PIECE = 65536; // a multiple of 64 keeps the key positions in step

int store_plain(const block_source *src, block_payload *out)
{
    if (src->length)
        std::memcpy(out->data, src->region, src->length);
    out->length = src->length;
    return 0;
}

int store_lzma(const block_source *src, block_payload *out)
{
    if (src->length == 0)
        return store_plain(src, out); // nothing to encode: an empty payload
    cypher1_encode_ctx ctx = {src->fd, src->size, out->data, out->room, 0, 0};
    if (lzma_encode_region(src->fd, src->offset, src->length, cypher1_encode, &ctx) != 0) {
        say("failed to encode by cypher!\n");
        return -14;
    }
    if (int(ctx.used) <= 0) {
        say("failed to encode ,size=%d!\n", int(ctx.used));
        return -14;
    }
    out->length = ctx.used;
    return 0;
}

// crc32 wants an aligned buffer; a source offset need not be one.
uint32_t region_crc32(const uint8_t *p, uint32_t len)
{
    alignas(4) uint8_t bounce[4096];
    uint32_t crc = 0;
    while (len > 0) {
        uint32_t n = len < sizeof bounce ? len : sizeof bounce;
        std::memcpy(bounce, p, n);
        crc = crc32(crc, bounce, n);
        p += n;
        len -= n;
    }
    return crc;
}

int store_rle(const block_source *src, block_payload *out)
{
    if (src->length == 0)
        return store_plain(src, out); // nothing to encode: an empty payload
    uint32_t size = out->room;
    int r = rle_encode(src->region, int32_t(src->length), out->data, &size, RLE_BLOCK_MIN_RUN,
                       RLE_BLOCK_MAX_RECORD, region_crc32(src->region, src->length), 0);
    if (r < 0 || int(size) <= 0) {
        say("failed to encode ,size=%d!\n", r < 0 ? r : int(size));
        return -14;
    }
    out->length = size;
    return 0;
}

int store_scrambled(const block_source *src, block_payload *out, int (*scramble)(uint8_t *, int))
{
    store_plain(src, out);
    for (uint32_t at = 0; at < out->length; at += SCRAMBLE_PIECE) {
        uint32_t n = out->length - at < SCRAMBLE_PIECE ? out->length - at : SCRAMBLE_PIECE;
        scramble(out->data + at, int(n));
    }
    return 0;
}

} // namespace

uint64_t payload_room(uint32_t cypher, uint64_t length)
{
    switch (cypher) {
    case ROM_BLK_CT_CYPHER1:
        // LZMA's worst case on data it cannot compress, behind the
        // 13-byte .lzma header.
        return LZMA_ALONE_HEADER + length + length / 3 + 128;
    case ROM_BLK_CT_CYPHER2: {
        // Within each stretch of RLE_BLOCK_MAX_RECORD input bytes every
        // record but the last stores no more than it covers, and the last
        // adds at most its record header.
        uint64_t stretches = (length + RLE_BLOCK_MAX_RECORD - 1) / RLE_BLOCK_MAX_RECORD;
        return RLE_HEADER_SIZE + length + stretches * RLE_RECORD_HSIZE;
    }
    default: return length;
    }
}

int encode_payload(const block_source *src, uint32_t *cypher, block_payload *out)
{
    switch (*cypher) {
    case ROM_BLK_CT_NONE: return store_plain(src, out);
    case ROM_BLK_CT_CYPHER1: return store_lzma(src, out);
    case ROM_BLK_CT_CYPHER2: return store_rle(src, out);
    case ROM_BLK_CT_CYPHER3: return store_scrambled(src, out, cypher3_encode);
    case ROM_BLK_CT_CYPHER4: return store_scrambled(src, out, cypher4_encode);
    case ROM_BLK_CT_AES:
        say("ROM_BLK_CT_AES NOT support just now,reset to none!\n");
        *cypher = ROM_BLK_CT_NONE;
        return store_plain(src, out);
    case ROM_BLK_CT_DES:
        say("ROM_BLK_CT_DES NOT support just now,reset to none!\n");
        *cypher = ROM_BLK_CT_NONE;
        return store_plain(src, out);
    default:
        say("invalid cypher type,%d\n", int(*cypher));
        return -14;
    }
}
