// NOR writer (any MTD partition but NAND): whole write units.
#include "flash/flash.h"
#include "flash/unit_write.h"

int nor_write(int fd, const uint8_t *data, int len, uint64_t *offset, int mode, int, int sim_fd)
{
    return write_checked_units(FLASH_T_NOR, fd, data, len, offset, mode, sim_fd);
}
