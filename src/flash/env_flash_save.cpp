// Writing the environment image back, erasing first where the flash needs it.
#include "flash/env_crc.h"
#include "flash/flash.h"
#include "flash/requests.h"

#include "base/say.h"
#include "platform/platform.h"

#include <unistd.h>

namespace {

int write_at_start(int fd, const uint8_t *image)
{
    if (plat_lseek(fd, 0, SEEK_SET) < 0) {
        say("failed to lseek,%m\n");
        return -14;
    }
    if (write_all_or_fail(fd, image, BOOT_ENV_SIZE) < 0) {
        say("failed to nor/dataflash write,%d,%m\n", BOOT_ENV_SIZE);
        return -14;
    }
    return 0;
}

// 1 when the block is bad, 0 when good, -14 when the query fails.
int block_bad(int fd, uint64_t block)
{
    int bad = mtd_block_bad(fd, block);
    if (bad < 0) {
        say("failed to MEMGETBADBLOCK,%m\n");
        return -14;
    }
    return bad > 0;
}

// A block that fails to erase is marked bad, so that the load, which skips
// bad blocks as the save does, looks for the image where the save put it.
// *erase_failed is set when even the mark fails.
void retire_block(int fd, uint64_t block, bool *erase_failed)
{
    if (mtd_mark_bad(fd, block) < 0) {
        say("failed to MEMSETBADBLOCK,%m\n");
        *erase_failed = true;
    }
}

// Erases one block and writes the next part of the image into it: the
// bytes written, 0 when the block was passed over, -14 on a failure.
int put_into_block(int fd, const mtd_info_user &info, uint64_t block, const uint8_t *part,
                   uint32_t left, bool *erase_failed)
{
    int bad = block_bad(fd, block);
    if (bad != 0) {
        if (bad > 0)
            say("Skipping bad block at 0x%08x\n", unsigned(block));
        return bad < 0 ? -14 : 0;
    }
    if (mtd_erase_range(fd, uint32_t(block), info.erasesize) < 0) {
        say("MTD Erase failure: %m\n");
        retire_block(fd, block, erase_failed);
        return 0;
    }
    bad = block_bad(fd, block);
    if (bad != 0) {
        if (bad > 0)
            say("Skipping bad block at 0x%08x,while erase...\n", unsigned(block));
        return bad < 0 ? -14 : 0;
    }
    if (plat_lseek(fd, int64_t(block), SEEK_SET) < 0) {
        say("failed to lseek,%m\n");
        return 0;
    }
    uint32_t count = left < info.erasesize ? left : info.erasesize;
    if (write_all_or_fail(fd, part, count) < 0) {
        say("failed to nand write,%m\n");
        return -14;
    }
    return int(count);
}

// The image goes into the first good block(s); running out of good blocks
// before it is all written is a failure, lest a partial image be taken as saved.
// So is a block that failed to erase and could not be marked bad: the load
// would read it where the save passed it over, and would not find the image.
int write_nand_blocks(int fd, const mtd_info_user &info, const uint8_t *image)
{
    if (!mtd_units_known(&info)) {
        say("failed to info mtd,%m");
        return -14;
    }
    uint32_t left = BOOT_ENV_SIZE;
    bool erase_failed = false;
    for (uint64_t block = 0; left > 0 && block < info.size; block += info.erasesize) {
        int written =
            put_into_block(fd, info, block, image + (BOOT_ENV_SIZE - left), left, &erase_failed);
        if (written < 0)
            return -14;
        left -= uint32_t(written);
    }
    if (left > 0) {
        say("Data did not fit into device, due to bad blocks\n");
        return -14;
    }
    return erase_failed ? -14 : 0;
}

} // namespace

int env_flash_save(int fd, uint8_t *image)
{
    mtd_info_user info;
    if (mtd_info_query(fd, &info) < 0) {
        say("failed to info mtd,%m");
        return -14;
    }
    env_crc_stamp(image);
    switch (info.type) {
    case MTD_TYPE_NOR:
    case MTD_TYPE_DATAFLASH:
        if (mtd_erase_range(fd, 0, info.size) < 0) {
            say("failed to lseek erase,%m\n");
            return -14;
        }
        return write_at_start(fd, image);
    case MTD_TYPE_NOERASE:
        return write_at_start(fd, image);
    case MTD_TYPE_NAND:
        return write_nand_blocks(fd, info, image);
    default:
        say("unsupported flash:%d\n", info.type);
        return -14;
    }
}
