// eMMC writer: whole logical sectors at 64-bit offsets, so that partitions
// beyond 4 GiB are written in full.
#include "flash/flash.h"
#include "flash/unit_write.h"

int emmc_write(int fd, const uint8_t *data, int len, uint64_t *offset, int mode, int, int sim_fd)
{
    return write_checked_units(FLASH_T_EMMC, fd, data, len, offset, mode, sim_fd);
}
