// cypher1 payloads into files: the file sink of the LZMA decoder.
#include <unistd.h>

#include "base/say.h"
#include "codec/write_full.h"
#include "codec/lzma_codec.h"

int cypher1_decode(void *ctx, const uint8_t *data, int len)
{
    auto *c = static_cast<cypher1_ctx *>(ctx);
    if (c->trace)
        say("cypher1_decode:%lld+=%d\n", (long long)c->done, len);
    if (write_full(c->out_fd, data, size_t(len)) != size_t(len)) {
        say("failed to write cypher1_decode file,%m\n");
        return -14;
    }
    c->done += len;
    return len;
}

int64_t cypher1_decode_to_file(int in_fd, uint32_t in_offset, uint32_t length, int out_fd, uint32_t out_offset)
{
    if (::lseek(in_fd, off_t(in_offset), SEEK_SET) < 0 || ::lseek(out_fd, off_t(out_offset), SEEK_SET) < 0) {
        say("failed to seek at %d,%m\n", int(in_offset));
        return -14;
    }
    cypher1_ctx c{in_fd, int32_t(length), out_fd, 0, 0};
    int64_t r = lzma_decode_region(in_fd, in_offset, length, cypher1_decode, &c);
    if (r < 0) {
        say("failed to decode by cypher1!\n");
        return -14;
    }
    // The decoder goes on past a failed write; the file then lacks that piece.
    if (c.done != r) {
        say("bad decode size,%lld!=%lld!\n", (long long)c.done, (long long)r);
        return -14;
    }
    return r;
}
