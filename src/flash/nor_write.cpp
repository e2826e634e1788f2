// NOR writer (any MTD partition but NAND): whole write units.
#include "flash/flash.h"
#include "flash/requests.h"
#include "flash/unit_write.h"

#include "base/say.h"

int nor_write(int fd, const uint8_t *data, int len, uint64_t *offset, int, int, int sim_fd)
{
    mtd_info_user info;
    // The unit check has to come before units_aligned, which takes len modulo the write size.
    if (mtd_info_query(fd, &info) < 0 || !mtd_units_known(&info)) {
        say("failed to MEMGETINFO,%m\n");
        return -5;
    }
    uint32_t unit = info.writesize;
    if (!units_aligned(len, unit))
        return -22;
    // units_aligned has already refused a negative len, so the cast keeps its value. With size
    // 0x10000 and *offset 0xf000, 4096 bytes pass and 4097 do not.
    if (uint64_t(len) > uint64_t(info.size) - *offset) {
        say("buffer outof range,buffer=%u bytes,writesize=%u,device size=%u\n", unsigned(len),
            unit, info.size);
        return -22;
    }
    return write_units({fd, sim_fd > 0 ? sim_fd : fd, unit, info.size}, data, len, offset);
}
