// Read-back: the CRC of the device's bytes against the stream's; on a
// difference, the stream replayed against the device names where it lies.
#include "install/readback/readback_parts.h"

#include <cstring>

#include "base/options.h"
#include "base/say.h"

namespace {

uint64_t unit_end(const readback_reader &r) { return r.unit_pos + r.unit_len; }

int device_crc(readback_reader *r, uint64_t handed, uint32_t *crc)
{
    *crc = 0;
    while (unit_end(*r) < handed) {
        if (reader_next(r, handed - unit_end(*r)) < 0)
            return -14;
        uint64_t len = handed - r->unit_pos < r->unit_len ? handed - r->unit_pos : r->unit_len;
        for_each_kept(*r->l, r->unit_pos, r->buf, len, [crc](uint64_t, const uint8_t *p, uint64_t n) {
            *crc = crc32_unaligned(*crc, p, n);
            return true;
        });
    }
    return 0;
}

// The replayed stream against the device, position by position.
struct compare_state {
    readback_reader *r;
    uint64_t handed;
    uint64_t pos = 0;       // stream position of the next replayed byte
    int64_t differs = -1;   // first differing stream position
    bool failed = false;    // the device could not be read (reported)
};

bool finished(const compare_state &c) { return c.differs >= 0 || c.failed || c.pos >= c.handed; }

// Compares len stream bytes at c->pos with the unit that holds them.
void compare_in_unit(compare_state *c, const uint8_t *data, uint64_t len)
{
    const readback_reader &r = *c->r;
    const uint8_t *dev = r.buf + (c->pos - r.unit_pos);
    const uint64_t base = c->pos;
    for_each_kept(*r.l, base, data, len, [&](uint64_t at, const uint8_t *p, uint64_t n) {
        const uint8_t *d = dev + (at - base);
        if (memcmp(p, d, n) == 0)
            return true;
        uint64_t i = 0;
        while (p[i] == d[i])
            i++;
        c->differs = int64_t(at + i);
        return false;
    });
}

void compare_bytes(compare_state *c, const uint8_t *data, uint64_t len)
{
    while (len && !finished(*c)) {
        if (c->pos >= unit_end(*c->r)) {
            c->failed = reader_next(c->r, c->handed - unit_end(*c->r)) < 0;
            continue;
        }
        uint64_t n = len;
        if (n > unit_end(*c->r) - c->pos)
            n = unit_end(*c->r) - c->pos;
        if (n > c->handed - c->pos)
            n = c->handed - c->pos;
        compare_in_unit(c, data, n);
        c->pos += n;
        data += n;
        len -= n;
    }
}

// The sink of the replay: it takes every byte, so that the decoder goes on
// without a word, and compares until the first difference.
int compare_sink(void *ctx, const uint8_t *data, int len)
{
    compare_bytes(static_cast<compare_state *>(ctx), data, uint64_t(len));
    return len;
}

void compare_pad(compare_state *c, uint8_t pad)
{
    uint8_t fill[4096];
    memset(fill, pad, sizeof fill);
    while (!finished(*c)) {
        uint64_t n = c->handed - c->pos < sizeof fill ? c->handed - c->pos : sizeof fill;
        compare_bytes(c, fill, n);
    }
}

int locate_difference(const readback_target *t, const readback_layout *l, const readback_sum *sum,
                      uint32_t device, readback_replay replay, void *replay_ctx, uint8_t pad)
{
    readback_reader r(t, l);
    if (reader_open(&r) < 0)
        return -14;
    compare_state c{&r, sum->handed};
    if (replay(replay_ctx, compare_sink, &c) >= 0)
        compare_pad(&c, pad);
    if (c.failed)
        return -14;
    if (c.differs >= 0)
        reader_say_difference(&r, uint64_t(c.differs));
    else
        say("failed to read back,%s,crc 0x%08x!=0x%08x\n", t->path, device, sum->crc);
    return -14;
}

} // namespace

int readback_verify(const readback_target *t, const readback_layout *l, const readback_sum *sum,
                    readback_replay replay, void *replay_ctx, uint8_t pad)
{
    uint32_t device = 0;
    {
        readback_reader r(t, l);
        if (reader_open(&r) < 0 || device_crc(&r, sum->handed, &device) < 0)
            return -14;
    }
    if (device != sum->crc)
        return locate_difference(t, l, sum, device, replay, replay_ctx, pad);
    if (g_options.verbose)
        say("read back:%s,%llu bytes good\n", t->path, (unsigned long long)sum->handed);
    return 0;
}
