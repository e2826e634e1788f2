#include "install/preflight/payload_checks.h"

#include <cstring>

#include "image/checksum.h"

namespace {

typedef uint32_t (*checksum_fn)(uint32_t, const void *, uint32_t);

checksum_fn checksum_for(uint32_t kind)
{
    return kind == BLK_CHECK_CRC ? crc32 : sum32;
}

// The checksums take aligned buffers only; a payload that starts off a
// word boundary (an hsize or total not a multiple of 4) has its first
// bytes folded in from an aligned copy.
uint32_t fold(checksum_fn fn, uint32_t value, const uint8_t *p, size_t n)
{
    size_t head = (4 - uintptr_t(p) % 4) % 4;
    if (head > n)
        head = n;
    if (head) {
        alignas(4) uint8_t word[4];
        memcpy(word, p, head);
        value = fn(value, word, uint32_t(head));
    }
    return n > head ? fn(value, p + head, uint32_t(n - head)) : value;
}

void take(void *ctx, const uint8_t *data, size_t length, uint64_t offset)
{
    auto *checks = static_cast<payload_checks *>(ctx);
    uint64_t end = offset + length;
    for (size_t i = checks->next; i < checks->blocks.size(); i++) {
        payload_check &c = checks->blocks[i];
        if (c.begin >= end)
            break;
        uint64_t from = c.begin > offset ? c.begin : offset;
        uint64_t to = c.end < end ? c.end : end;
        if (from < to)
            c.value = fold(checksum_for(c.kind), c.value, data + (from - offset), size_t(to - from));
        if (c.end <= end)
            checks->next = i + 1;
    }
}

} // namespace

bool payload_has_check(const blk_header *h)
{
    uint32_t kind = check_kind(h->flags.get());
    return kind == BLK_CHECK_CRC || kind == BLK_CHECK_CHECKSUM;
}

size_t add_payload_check(payload_checks *checks, const blk_header *h, uint64_t payload_offset)
{
    checks->blocks.push_back({payload_offset, payload_offset + h->length.get(),
                              check_kind(h->flags.get()), h->verify.get(), 0});
    return checks->blocks.size() - 1;
}

pass_consumer payload_consumer(payload_checks *checks) { return {take, checks}; }
