// The header of a cypher1 payload, asked as the decoder asks it.
#include "install/preflight/preflight.h"

#include <unistd.h>

#include "codec/lzma_codec.h"

namespace {

constexpr uint32_t LZMA_HEADER_BYTES = 13;
constexpr uint64_t LZMA_SIZE_UNKNOWN = UINT64_MAX;

} // namespace

int lzma_payload_size(int fd, uint32_t offset, uint32_t length, uint64_t *size, const char **why)
{
    uint8_t header[LZMA_HEADER_BYTES];
    if (length < sizeof header || ::pread(fd, header, sizeof header, off_t(offset)) != ssize_t(sizeof header)) {
        *why = "lzma header cut short";
        return -1;
    }
    uint32_t dict = 0;
    if (lzma_properties_dictionary(header, &dict) != 0) {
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
