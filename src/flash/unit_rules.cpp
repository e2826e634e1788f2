// What the NOR and eMMC writers take: whole write units or sectors that fit
// behind the offset.
#include "flash/flash.h"
#include "flash/requests.h"
#include "flash/rules_by_kind.h"

#include <cerrno>
#include <cstring>

int nor_target_query(int fd, int, write_target *t, write_refusal *r)
{
    if (int refused = mtd_target_units(fd, -5, t, r))
        return refused;
    t->unit = t->writesize;
    return 0;
}

int emmc_target_query(int fd, int, write_target *t, write_refusal *r)
{
    int sector = 0;
    int asked = blk_sector_size(fd, &sector);
    if (asked == 0 && sector <= 0) { // no unit to write in
        errno = EINVAL;
        asked = -1;
    }
    if (asked < 0)
        return refuse_write(r, -5, errno, "failed to BLKSSZGET mtd %s", strerror(errno));
    if (blk_byte_size(fd, &t->size) < 0)
        return refuse_write(r, -5, errno, "failed to BLKGETSIZE64 mtd %s", strerror(errno));
    t->erasesize = t->writesize = t->unit = uint32_t(sector);
    return 0;
}

int unit_length_check(const write_target *t, int len, write_refusal *r)
{
    if (len >= 0 && uint32_t(len) % t->unit == 0)
        return 0;
    return refuse_write(r, -22, EINVAL, "buffer not writesize aligned, bufleft = %d,writesize = %d",
                        len, int(t->unit));
}

int nor_room_check(const write_target *t, int len, uint64_t offset, write_refusal *r)
{
    if (uint64_t(len) <= t->size - offset)
        return 0;
    return refuse_write(r, -22, ENOSPC, "buffer outof range,buffer=%u bytes,writesize=%u,device size=%u",
                        unsigned(len), t->unit, unsigned(t->size));
}

// In signed 64-bit arithmetic, so that partitions beyond 4 GiB are whole.
int emmc_room_check(const write_target *t, int len, uint64_t offset, write_refusal *r)
{
    if (int64_t(len) <= int64_t(t->size) - int64_t(offset))
        return 0;
    return refuse_write(r, -22, ENOSPC,
                        "buffer outof range,buffer=%u bytes,writesize=%u,device size=%llu,mtd_offset=%llu",
                        unsigned(len), t->unit, (unsigned long long)t->size, (unsigned long long)offset);
}
