// One block as its installation will meet it, asked before anything changes.
#include "install/preflight/preflight.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/options.h"
#include "base/say.h"
#include "flash/requests.h"
#include "flash/write_rules.h"
#include "install/block_check.h"
#include "install/decode_stream.h"
#include "install/install.h"
#include "install/preflight/mounts.h"
#include "install/target.h"

namespace {

struct block_check {
    int n;                   // in the walk
    uint32_t flags;          // the command line's
    const walk_image *w;
    uint64_t offset;         // of the header
    const blk_header *h;
    char *why;
    size_t size;
};

bool refuse(block_check *c, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
bool refuse(block_check *c, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(c->why, c->size, fmt, ap);
    va_end(ap);
    return false;
}

uint32_t payload_offset(const block_check *c) { return uint32_t(c->offset + c->h->hsize.get()); }

// The bytes the stream will decode: the declared LZMA size, the stored
// length otherwise.
bool decoded_size(block_check *c, uint64_t *size)
{
    uint32_t cypher = c->h->cypher.get(), length = c->h->length.get();
    uint64_t end = uint64_t(payload_offset(c)) + length;
    if (end > uint64_t(c->w->size))
        return refuse(c, "payload cut short,%lld<%llu bytes", (long long)c->w->size,
                      (unsigned long long)end);
    if (!cypher_known(cypher))
        return refuse(c, "unknown cypher %u", cypher);
    *size = length;
    const char *why = nullptr;
    if (cypher_is_lzma(cypher) &&
        lzma_payload_size(c->w->fd.get(), payload_offset(c), length, size, &why) < 0)
        return refuse(c, "%s", why);
    return true;
}

// Bytes of the partition that take data: on NAND the good blocks only.
bool partition_room(block_check *c, const install_target *t, uint64_t *room)
{
    if (t->kind == FLASH_T_EMMC) {
        if (blk_byte_size(t->dev.get(), room) < 0)
            return refuse(c, "size query failed,%s", t->own_path);
        return true;
    }
    *room = t->geo.size;
    if (t->kind != FLASH_T_NAND)
        return true;
    for (uint64_t block = 0; block + t->geo.erasesize <= t->geo.size; block += t->geo.erasesize) {
        int bad = mtd_block_bad(t->dev.get(), block);
        if (bad < 0)
            return refuse(c, "bad block query failed at 0x%08llx,%s", (unsigned long long)block,
                          t->own_path);
        if (bad > 0)
            *room -= t->geo.erasesize;
    }
    return true;
}

// The decoded bytes padded as the stream pads its tail, in device bytes
// (page data only, for page records), against the room.
bool data_fits(block_check *c, const install_target *t, uint64_t decoded)
{
    uint64_t stream = (decoded + t->align - 1) / t->align * t->align;
    uint64_t need = stream;
    if (stream_data_mode(t->kind, c->h->type.get()) == WRITE_DATA_OOB)
        need = stream / (t->geo.writesize + t->geo.oobsize) * t->geo.writesize;
    uint64_t room = 0;
    if (!partition_room(c, t, &room))
        return false;
    if (need <= room)
        return true;
    return refuse(c, "too large,%llu bytes for %llu bytes%s of %s", (unsigned long long)need,
                  (unsigned long long)room, t->kind == FLASH_T_NAND ? " in good blocks" : "",
                  t->own_path);
}

// Writing under a mounted file system or an attached UBI device corrupts
// it while it runs; a dry run writes nothing there.
bool target_free(block_check *c, const install_target *t)
{
    char in_use[192];
    bool mtd = strncmp(t->own_path, "/dev/mtd", 8) == 0;
    if (g_options.simulate || g_options.discard ||
        !partition_in_use(mtd, t->partition, t->own_path, in_use, sizeof in_use))
        return true;
    if (!(c->flags & BLK_FLAG_FORCE))
        return refuse(c, "%s", in_use);
    say("blk %d target %s,installed as -f force asks,%.*s\n", c->n, in_use,
        field_len(c->h->name, sizeof c->h->name), c->h->name);
    return true;
}

bool target_takes(block_check *c, const target_kind *row, int n, uint64_t decoded)
{
    install_target t;
    if (open_target(row, c->h, n, &t, true) < 0)
        return refuse(c, "%s", t.why);
    if (!target_free(c, &t))
        return false;
    if (t.kind < 0)
        return refuse(c, "geometry query failed,%s", t.own_path);
    // The writer's own checks of geometry, OOB layout and chunks (a
    // discarding run hands it nothing).
    write_refusal r;
    if (!g_options.discard && writer_accepts(t.kind, t.dev.get(), stream_data_mode(t.kind, c->h->type.get()), t.chunk,
                       t.align, &r) < 0)
        return refuse(c, "%s,%s", r.line, t.own_path);
    return data_fits(c, &t, decoded);
}

} // namespace

bool preflight_block(const block_to_check *blk, uint32_t flags, char *why, size_t size)
{
    block_check c = {blk->n, flags, blk->w, blk->offset, &blk->b->head, why, size};
    const blk_header *h = c.h;
    // the payload's own check is made in the image's one read, not here
    block_checks checks = check_block(blk->b, c.w->fd.get(), c.offset, flags & ~BLK_CHECK_MASK);
    if (checks.damage)
        return refuse(&c, "%s", checks.damage);
    uint32_t type = h->type.get();
    const target_kind *row = target_kind_for(type);
    if (!row)
        return block_type_passes(type) ? true : refuse(&c, "type %u is not installed", type);
    int n = blk->forced > 0 ? blk->forced : int(h->id.get());
    if (!block_selected(n))
        return true;
    uint64_t decoded = 0;
    return decoded_size(&c, &decoded) && target_takes(&c, row, n, decoded);
}
