// eMMC writer: whole logical sectors at 64-bit offsets, so that partitions
// beyond 4 GiB are written in full.
#include "flash/flash.h"
#include "flash/requests.h"
#include "flash/unit_write.h"

#include "base/say.h"

#include <cerrno>

int emmc_write(int fd, const uint8_t *data, int len, uint64_t *offset, int, int, int sim_fd)
{
    int sector = 0;
    int asked = blk_sector_size(fd, &sector);
    if (asked == 0 && sector <= 0) { // no unit to write in
        errno = EINVAL;
        asked = -1;
    }
    if (asked < 0) {
        say("failed to BLKSSZGET mtd %m\n");
        return -5;
    }
    uint64_t size = 0;
    if (blk_byte_size(fd, &size) < 0) {
        say("failed to BLKGETSIZE64 mtd %m\n");
        return -5;
    }
    uint32_t unit = uint32_t(sector);
    if (!units_aligned(len, unit))
        return -22;
    if (int64_t(len) > int64_t(size) - int64_t(*offset)) {
        say("buffer outof range,buffer=%u bytes,writesize=%u,device size=%llu,mtd_offset=%llu\n",
            unsigned(len), unit, (unsigned long long)size, (unsigned long long)*offset);
        return -22;
    }
    return write_units({fd, sim_fd > 0 ? sim_fd : fd, unit, size}, data, len, offset);
}
