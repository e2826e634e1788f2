// Device kind and geometry of an open partition.
#include "flash/flash.h"
#include "flash/requests.h"

#include "base/say.h"
#include "platform/platform.h"

#include <linux/fs.h>

// The erase and write units are passed on unchecked, so a zero unit still returns a kind; code
// that divides by them has to call mtd_units_known first.
int mtd_geometry(int fd, flash_geometry *geo)
{
    *geo = {};
    mtd_info_user info;
    if (mtd_info_query(fd, &info) < 0) {
        say("failed to MEMGETINFO mtd %m\n");
        return -1;
    }
    *geo = {info.size, info.erasesize, info.writesize, info.oobsize};
    return info.type == MTD_TYPE_NAND ? FLASH_T_NAND : FLASH_T_NOR;
}

namespace {

int mtdblock_sizes(int fd, flash_geometry *geo)
{
    unsigned long sectors = 0; // only the request's success matters
    if (plat_ioctl(fd, BLKGETSIZE, &sectors) < 0) {
        say("failed to BLKGETSIZE mtd %m\n");
        return -1;
    }
    int sector = 0;
    if (blk_sector_size(fd, &sector) < 0) {
        say("failed to BLKSSZGET mtd %m\n");
        return -1;
    }
    uint64_t bytes = 0;
    if (blk_byte_size(fd, &bytes) < 0) {
        say("failed to BLKGETSIZE64 mtd %m\n");
        return -1;
    }
    *geo = {uint32_t(bytes), uint32_t(sector), uint32_t(sector), 0};
    return FLASH_T_EMMC;
}

} // namespace

int mtdblock_geometry(int fd, flash_geometry *geo)
{
    *geo = {};
    int writable = 0;
    if (plat_ioctl(fd, BLKROSET, &writable) < 0) {
        say("failed to BLKROSET mtd %m\n");
        return -5;
    }
    return mtdblock_sizes(fd, geo);
}

int mtdblock_check_geometry(int fd, flash_geometry *geo)
{
    *geo = {};
    int readonly = 0;
    if (plat_ioctl(fd, BLKROGET, &readonly) < 0) {
        say("failed to BLKROGET mtd %m\n");
        return -5;
    }
    // Setting the flag it already has asks the kernel the permission the
    // clear will need, and leaves the partition as it is.
    if (readonly && plat_ioctl(fd, BLKROSET, &readonly) < 0) {
        say("failed to BLKROSET mtd %m\n");
        return -5;
    }
    return mtdblock_sizes(fd, geo);
}
