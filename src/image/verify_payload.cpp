/*
 * Checks a block's payload against the header's verify word by running a chained checksum over the
 * file in chunks, so memory use does not grow with the payload. It moves the position of fd.
 */
#include <unistd.h>

#include "base/holders.h"
#include "base/say.h"
#include "image/checksum.h"
#include "image/image_file.h"

namespace {

constexpr uint32_t VERIFY_CHUNK = 65536;

typedef uint32_t (*checksum_fn)(uint32_t, const void *, uint32_t);

// Flags of 0x0203 give kind 2 and so sum32. A nullptr makes verify_payload return 0 without
// reading the payload.
checksum_fn checksum_for(uint32_t flags)
{
    switch (check_kind(flags)) {
    case BLK_CHECK_CRC: return crc32;
    case BLK_CHECK_CHECKSUM: return sum32;
    default: return nullptr;
    }
}

} // namespace

int verify_payload(const blk_header *header, int fd, uint32_t offset, uint32_t length)
{
    if (lseek(fd, offset, SEEK_SET) < 0) {
        say("failed to seek verify file,%m\n");
        return -14;
    }
    heap_buffer buf(VERIFY_CHUNK);
    if (!buf) {
        say("failed to malloc,%d\n", int(VERIFY_CHUNK));
        return -14;
    }
    checksum_fn checksum = checksum_for(header->flags.get());
    if (!checksum)
        return 0;
    uint32_t value = 0;
    for (uint32_t done = 0; done < length;) {
        // A length of 100000 asks for 65536 bytes, then 34464. A short read is fine, since done
        // advances by what arrived.
        uint32_t want = length - done < VERIFY_CHUNK ? length - done : VERIFY_CHUNK;
        ssize_t n = read(fd, buf.data, want);
        if (n < 0) {
            say("failed to read verify file,%m\n");
            return -14;
        }
        if (n == 0) {
            say("payload too short,%u<%u\n", done, length);
            return -14;
        }
        value = checksum(value, buf.data, uint32_t(n));
        done += uint32_t(n);
    }
    if (value != header->verify.get()) {
        say("invalid verify,0x%08x!=0x%08x\n", value, header->verify.get());
        return -14;
    }
    return 0;
}
