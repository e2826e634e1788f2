/*
 * Turns each flash request into one ioctl or write and hands the result straight back, leaving
 * errno for the caller's %m message. Requests that fill a record or a size clear it first, so
 * stale values cannot pass for an answer. The unit check and the short-write check set errno
 * themselves, as no system call has failed there.
 */
#include "flash/requests.h"

#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <linux/fs.h>

int mtd_info_query(int fd, mtd_info_user *info)
{
    memset(info, 0, sizeof *info);
    return plat_ioctl(fd, MEMGETINFO, info);
}

bool mtd_units_known(const mtd_info_user *info)
{
    if (info->erasesize && info->writesize)
        return true;
    errno = EINVAL;
    return false;
}

int mtd_block_bad(int fd, uint64_t offset)
{
    loff_t pos = loff_t(offset);
    return plat_ioctl(fd, MEMGETBADBLOCK, &pos);
}

int mtd_mark_bad(int fd, uint64_t offset)
{
    loff_t pos = loff_t(offset);
    return plat_ioctl(fd, MEMSETBADBLOCK, &pos);
}

int mtd_erase_range(int fd, uint32_t start, uint32_t length)
{
    erase_info_user erase = {start, length};
    return plat_ioctl(fd, MEMERASE, &erase);
}

int blk_sector_size(int fd, int *sector)
{
    *sector = 0;
    return plat_ioctl(fd, BLKSSZGET, sector);
}

int blk_byte_size(int fd, uint64_t *bytes)
{
    *bytes = 0;
    return plat_ioctl(fd, BLKGETSIZE64, bytes);
}

int write_all_or_fail(int fd, const void *buf, uint32_t len)
{
    ssize_t n = plat_write(fd, buf, len);
    if (n < 0)
        return -1;
    // There is no retry: if 1000 of 4096 bytes went out, they stay written.
    if (size_t(n) != len) {
        errno = EIO;
        return -1;
    }
    return 0;
}
