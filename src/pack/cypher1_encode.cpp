/*
 * Collects the LZMA encoder's output by copying each delivery behind the previous one; a result
 * smaller than len means that the room ran out.
 */
#include <cerrno>
#include <cstring>

#include "base/say.h"
#include "pack/pack.h"

int cypher1_encode(void *ctx, const uint8_t *data, int len)
{
    cypher1_encode_ctx *c = static_cast<cypher1_encode_ctx *>(ctx);
    if (len < 0)
        return 0;
    uint32_t n = uint32_t(len);
    // Subtracting cannot wrap, as used never exceeds capacity, whereas used + n could.
    if (n > c->capacity - c->used) {
        errno = ENOSPC; // the payload area ran out
        say("cypher1_encode:buffer overflow,encode might cause expansion!\n");
        n = c->capacity - c->used;
    }
    if (c->trace)
        say("cypher1_encode:%d=>%d\n", int(n), int(c->used));
    std::memcpy(c->out + c->used, data, n);
    c->used += n;
    return int(n);
}
