// In-memory dispatch of the scrambling types: the two scramblers, and the
// AES and DES types, for which no cipher exists and the bytes stay as they are.
#include "base/say.h"
#include "codec/cypher.h"
#include "codec/scrambler.h"
#include "image/rom_image.h"

namespace {

int keep_bytes(uint8_t *, int len) { return len; }

struct scrambling {
    uint32_t type;
    cypher_transform decrypt;
    cypher_transform encrypt;
};

const scrambling scramblings[] = {
    {ROM_BLK_CT_CYPHER3, cypher3_decode, cypher3_encode},
    {ROM_BLK_CT_CYPHER4, cypher4_decode, cypher4_encode},
    {ROM_BLK_CT_AES, keep_bytes, keep_bytes},
    {ROM_BLK_CT_DES, keep_bytes, keep_bytes},
};

const scrambling *find_scrambling(uint32_t type)
{
    for (const scrambling &s : scramblings)
        if (s.type == type)
            return &s;
    return nullptr;
}

} // namespace

int cypher_decrypt(uint32_t type, uint8_t *buf, int len)
{
    const scrambling *s = find_scrambling(type);
    if (!s) {
        say("invalid decrypt type,%d\n", int(type));
        return -14;
    }
    return s->decrypt(buf, len);
}

int cypher_encrypt(uint32_t type, uint8_t *buf, int len)
{
    const scrambling *s = find_scrambling(type);
    if (!s) {
        say("invalid encrypt type,%d\n", int(type));
        return -14;
    }
    return s->encrypt(buf, len);
}
