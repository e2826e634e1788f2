/*
 * Encodes a buffer with the LZMA SDK and builds the 13-byte .lzma header around the result: 5
 * property bytes from the encoder, then the size as 8 little-endian bytes, then the coded data.
 */
#include "support/sdk_stream.h"

#include <cstdint>
#include <cstdlib>

#include "LzmaEnc.h"

namespace {

void *sdk_alloc(void *, size_t size) { return malloc(size); }
void sdk_free(void *, void *address) { free(address); }
ISzAlloc sdk_allocator = {sdk_alloc, sdk_free};

} // namespace

std::string sdk_lzma_stream(const std::string &data, unsigned lc, unsigned lp, unsigned pb, bool end_mark)
{
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = 5;
    props.dictSize = 1 << 18;
    props.lc = int(lc);
    props.lp = int(lp);
    props.pb = int(pb);
    props.numThreads = 1;
    // Leaves room for data that does not compress: 300 bytes get 13 + 300 + 100 + 256 = 669, of
    // which the coder may fill 656.
    std::string stream(13 + data.size() + data.size() / 3 + 256, '\0');
    auto *out = reinterpret_cast<Byte *>(&stream[0]);
    SizeT props_size = LZMA_PROPS_SIZE, coded = stream.size() - 13;
    if (LzmaEncode(out + 13, &coded, reinterpret_cast<const Byte *>(data.data()), data.size(), &props, out,
                   &props_size, end_mark, nullptr, &sdk_allocator, &sdk_allocator) != SZ_OK)
        return "";
    uint64_t size = end_mark ? UINT64_MAX : data.size();
    for (int k = 0; k < 8; k++)
        out[5 + k] = Byte(size >> (8 * k));
    stream.resize(13 + coded);
    return stream;
}
