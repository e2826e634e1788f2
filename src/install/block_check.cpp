/*
 * Gathers the verdicts on one block and derives from them the reason, if there is one, not to
 * install it.
 */
#include "install/block_check.h"

#include "base/options.h"
#include "image/image_file.h"

namespace {

payload_verdict payload_verdict_of(const blk_header *head, int fd, uint64_t offset, uint32_t flags)
{
    // The option, the command line's flags and the block's own header must all ask for the check.
    if (!g_options.verify || !check_kind(flags) || !check_kind(head->flags.get()))
        return VERIFY_NONE;
    uint32_t payload = uint32_t(offset + head->hsize.get());
    return verify_payload(head, fd, payload, head->length.get()) == 0 ? VERIFY_GOOD : VERIFY_BAD;
}

// A block that is not what its header and checksum say is not installed.
const char *damage_of(const blk_header *h, const block_checks *c)
{
    // The first fault found is the one reported, so a bad magic hides a bad CRC.
    if (h->magic.get() != BLK_MAGIC)
        return "bad magic";
    if (!c->hcrc_good)
        return "bad hcrc";
    if (c->payload == VERIFY_BAD)
        return "bad verify";
    return nullptr;
}

} // namespace

block_checks check_block(const block_buffer *b, int fd, uint64_t offset, uint32_t flags)
{
    block_checks c = {block_hcrc_good(b), payload_verdict_of(&b->head, fd, offset, flags), nullptr};
    // Forcing only leaves damage at nullptr; the other two fields still hold the real verdicts.
    if (!(flags & BLK_FLAG_FORCE))
        c.damage = damage_of(&b->head, &c);
    return c;
}
