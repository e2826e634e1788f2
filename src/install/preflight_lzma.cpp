// The header of a cypher1 payload, asked of liblzma as the decoder asks it.
#include "install/preflight.h"

#include <cstdlib>
#include <lzma.h>
#include <unistd.h>

#include "codec/lzma_codec.h"

namespace {

// Five property bytes come first, then the eight-byte decoded size that is read from header + 5.
constexpr uint32_t LZMA_HEADER_BYTES = 13;
constexpr uint64_t LZMA_SIZE_UNKNOWN = UINT64_MAX;

// Whether liblzma accepts the properties, and the dictionary size they give.
bool properties_accepted(const uint8_t props[5], uint32_t *dict)
{
    lzma_filter filter = {LZMA_FILTER_LZMA1EXT, nullptr};
    bool ok = lzma_properties_decode(&filter, nullptr, props, 5) == LZMA_OK;
    if (ok)
        *dict = static_cast<lzma_options_lzma *>(filter.options)->dict_size;
    std::free(filter.options);
    return ok;
}

} // namespace

int lzma_payload_size(int fd, uint32_t offset, uint32_t length, uint64_t *size, const char **why)
{
    uint8_t header[LZMA_HEADER_BYTES];
    if (length < sizeof header || ::pread(fd, header, sizeof header, off_t(offset)) != ssize_t(sizeof header)) {
        *why = "lzma header cut short";
        return -1;
    }
    uint32_t dict = 0;
    if (!properties_accepted(header, &dict)) {
        *why = "lzma properties refused";
        return -1;
    }
    *size = lzma_read_size(header + 5);
    if (*size == LZMA_SIZE_UNKNOWN) {
        *why = "lzma stream declares no size";
        return -1;
    }
    if (!lzma_dictionary_for(dict, *size)) {
        *why = "lzma dictionary too large";
        return -1;
    }
    return 0;
}
