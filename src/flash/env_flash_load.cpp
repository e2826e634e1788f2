// Reading the environment image from its partition, whatever the flash.
#include "flash/env_crc.h"
#include "flash/flash.h"
#include "flash/requests.h"

#include "base/say.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

int read_at_start(int fd, uint8_t *image)
{
    if (plat_lseek(fd, 0, SEEK_SET) < 0) {
        say("failed to lseek,%m\n");
        return -14;
    }
    ssize_t n = plat_read(fd, image, BOOT_ENV_SIZE);
    if (n != BOOT_ENV_SIZE) {
        if (n >= 0)
            errno = EIO; // a short read sets no error of its own
        say("failed to nor/dataflash read,%m\n");
        return -14;
    }
    return 0;
}

// Page by page from the first good block, stepping over bad blocks as the
// save does. A page larger than what is left is read only in part.
int read_nand_pages(int fd, const mtd_info_user &info, uint8_t *image)
{
    if (!mtd_units_known(&info)) {
        say("ioctl MEMGETINFO failed,%m\n");
        return -14;
    }
    memset(image, 0xff, BOOT_ENV_SIZE); // a partition too short reads as erased
    uint64_t pos = 0;
    uint32_t got = 0;
    while (got < BOOT_ENV_SIZE && pos < info.size) {
        if (mtd_block_bad(fd, pos) == 1) {
            pos += info.erasesize;
            continue;
        }
        if (plat_lseek(fd, int64_t(pos), SEEK_SET) < 0) {
            say("failed to lseek,%m\n");
            return -14;
        }
        uint32_t want = BOOT_ENV_SIZE - got < info.writesize ? BOOT_ENV_SIZE - got : info.writesize;
        ssize_t n = plat_read(fd, image + got, want);
        if (n < 0) {
            say("failed to nand read,%m\n");
            return -14;
        }
        if (size_t(n) != want) {
            errno = EIO;
            say("failed to read,%m\n");
        }
        got += want;
        pos += want;
    }
    return 0;
}

int read_image(int fd, const mtd_info_user &info, uint8_t *image)
{
    switch (info.type) {
    case MTD_TYPE_NOR:
    case MTD_TYPE_DATAFLASH:
    case MTD_TYPE_NOERASE:
        return read_at_start(fd, image);
    case MTD_TYPE_NAND:
        return read_nand_pages(fd, info, image);
    default:
        say("unsupported flash:%d\n", info.type);
        return -14;
    }
}

} // namespace

int env_flash_read(int fd, uint8_t *image)
{
    mtd_info_user info;
    if (mtd_info_query(fd, &info) < 0) {
        say("ioctl MEMGETINFO failed,%m\n");
        return -14;
    }
    return read_image(fd, info, image) < 0 ? -14 : 0;
}

int env_flash_load(int fd, uint8_t *image)
{
    if (env_flash_read(fd, image) < 0)
        return -14;
    if (env_crc_stored(image) != env_crc_computed(image)) {
        errno = EBADMSG; // the reason, not whatever an earlier call left
        say("failed to crc,clear all,%m\n");
        memset(image + 4, 0, BOOT_ENV_SIZE - 4);
        return ENV_LOAD_BAD_CRC;
    }
    return 0;
}
