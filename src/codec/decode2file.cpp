// Decoding one payload into a file of its own, by its cypher type.
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "base/say.h"
#include "codec/cypher.h"
#include "codec/lzma_codec.h"
#include "codec/scrambler.h"
#include "image/rom_image.h"

namespace {

int64_t copy_plain(int in_fd, uint32_t in_offset, uint32_t length, int out_fd)
{
    int64_t copied = copy_region(in_fd, in_offset, length, out_fd, 0);
    if (copied != int64_t(length)) {
        if (copied >= 0)
            errno = EINVAL; // the image ends inside the payload
        say("failed to copy file,%m\n");
        return -14;
    }
    return int64_t(length);
}

int64_t decode_cypher1(int in_fd, uint32_t in_offset, uint32_t length, int out_fd)
{
    return cypher1_decode_to_file(in_fd, in_offset, length, out_fd, 0);
}

// A read and a write a quarter MiB: at 64 KiB, the calls (two per piece)
// made scrambled extraction 1.13x cp's processor time on 256 MiB, at 256 KiB
// 0.98x; the piece still fits the core's cache, in which it is descrambled.
constexpr uint32_t THROUGH_CHUNK = 256u << 10;
static_assert(THROUGH_CHUNK % 64 == 0, "whole scrambler periods keep the key positions in step");

int64_t copy_through(int in_fd, uint32_t in_offset, uint32_t length, int out_fd, cypher_transform transform)
{
    if (::lseek(out_fd, 0, SEEK_SET) < 0) {
        say("failed to seek copy file,%m\n");
        return -14;
    }
    int64_t done = copy_transform(in_fd, in_offset, length, out_fd, THROUGH_CHUNK, transform);
    if (done >= 0 && done != int64_t(length)) {
        errno = EINVAL;
        say("payload cut short,%lld<%u\n", (long long)done, length);
        return -14;
    }
    return done;
}

// Type 2 is passed on as stored: no reading path decodes its container.
int64_t copy_stored(int in_fd, uint32_t in_offset, uint32_t length, int out_fd)
{
    return copy_through(in_fd, in_offset, length, out_fd, nullptr);
}

int64_t decode_cypher3(int in_fd, uint32_t in_offset, uint32_t length, int out_fd)
{
    return copy_through(in_fd, in_offset, length, out_fd, cypher3_decode);
}

int64_t decode_cypher4(int in_fd, uint32_t in_offset, uint32_t length, int out_fd)
{
    return copy_through(in_fd, in_offset, length, out_fd, cypher4_decode);
}

struct payload_decoder {
    uint32_t type;
    int64_t (*decode)(int in_fd, uint32_t in_offset, uint32_t length, int out_fd);
};

const payload_decoder payload_decoders[] = {
    {ROM_BLK_CT_NONE, copy_plain},         {ROM_BLK_CT_CYPHER1, decode_cypher1},
    {ROM_BLK_CT_CYPHER2, copy_stored},     {ROM_BLK_CT_CYPHER3, decode_cypher3},
    {ROM_BLK_CT_CYPHER4, decode_cypher4},  {ROM_BLK_CT_AES, copy_plain},
    {ROM_BLK_CT_DES, copy_plain},
};

const payload_decoder *find_decoder(uint32_t type)
{
    for (const payload_decoder &d : payload_decoders)
        if (d.type == type)
            return &d;
    return nullptr;
}

// A payload that reaches past the image would decode from nothing, or from
// whatever a later write appends; refuse it before writing anything.
int check_payload_in_file(int in_fd, uint32_t in_offset, uint32_t length)
{
    struct stat st;
    if (::fstat(in_fd, &st) < 0) {
        say("failed to fstat copy file,%m\n");
        return -14;
    }
    if (uint64_t(in_offset) + length > uint64_t(st.st_size)) {
        errno = EINVAL;
        say("payload runs past the end of the image,offset=%u,length=%u,size=%lld\n", in_offset, length,
            (long long)st.st_size);
        return -14;
    }
    return 0;
}

} // namespace

int64_t decode2file(uint32_t type, int in_fd, uint32_t in_offset, uint32_t length, int out_fd)
{
    const payload_decoder *d = find_decoder(type);
    if (!d) {
        errno = EINVAL;
        say("invalid cypher type,%d\n", int(type));
        return -14;
    }
    if (check_payload_in_file(in_fd, in_offset, length) < 0)
        return -14;
    if (length == 0)
        return 0;  // an empty payload is an empty file, whatever its type
    return d->decode(in_fd, in_offset, length, out_fd);
}
