// Which handed bytes the device keeps, and the running CRC over them.
#include "install/readback/readback_parts.h"

#include <cstring>

#include "base/say.h"
#include "image/checksum.h"

uint32_t crc32_unaligned(uint32_t crc, const uint8_t *p, uint64_t n)
{
    alignas(4) uint8_t head[4];
    uint32_t lead = uint32_t(-uintptr_t(p) & 3);
    if (lead > n)
        lead = uint32_t(n);
    if (lead) {
        memcpy(head, p, lead);
        crc = crc32(crc, head, lead);
        p += lead;
        n -= lead;
    }
    while (n) { // crc32 takes 32-bit lengths
        uint32_t piece = n > (1u << 30) ? 1u << 30 : uint32_t(n);
        crc = crc32(crc, p, piece);
        p += piece;
        n -= piece;
    }
    return crc;
}

int readback_layout_for(const readback_target *t, readback_layout *l)
{
    *l = readback_layout{};
    l->writesize = t->geo.writesize;
    l->oobsize = t->geo.oobsize;
    if (t->kind != FLASH_T_NAND || t->mode != WRITE_DATA_OOB)
        return 0;
    if (l->oobsize > READBACK_MAX_OOB || !l->writesize) {
        say("failed to read back,oob area of %u bytes,%s\n", l->oobsize, t->path);
        return -14;
    }
    oob_free_table free_table; // where the NAND writer placed the image's OOB bytes
    if (oob_free_query(t->fd, &free_table) < 0) {
        say("failed to read back,%m,%s\n", t->path);
        return -14;
    }
    for_each_free_region(free_table, l->oobsize,
                         [l](uint32_t at, uint32_t length) { memset(l->keep + at, 1, length); });
    l->record = l->writesize + l->oobsize;
    return 0;
}

void readback_note(readback_sum *sum, const readback_layout *layout, const uint8_t *data, uint32_t len)
{
    for_each_kept(*layout, sum->handed, data, len, [sum](uint64_t, const uint8_t *p, uint64_t n) {
        sum->crc = crc32_unaligned(sum->crc, p, n);
        return true;
    });
    sum->handed += len;
}
