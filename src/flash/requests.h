#pragma once
// The MTD and block-device requests the flash layer issues, over the
// platform interface. Results as plat_ioctl: -1 with errno on failure.
#include <cstdint>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>

// Kernel types of mtd_info_user that the layer tells apart.
constexpr uint8_t MTD_TYPE_NOR = MTD_NORFLASH;        // 3
constexpr uint8_t MTD_TYPE_NAND = MTD_NANDFLASH;      // 4
constexpr uint8_t MTD_TYPE_DATAFLASH = MTD_DATAFLASH; // 6
constexpr uint8_t MTD_TYPE_NOERASE = 8;               // written without an erase

// The record cleared, then MEMGETINFO.
int mtd_info_query(int fd, mtd_info_user *info);
// False, with errno EINVAL, when the erase or write unit is 0: the layer
// steps and divides by both.
bool mtd_units_known(const mtd_info_user *info);
// MEMGETBADBLOCK: above 0 bad, 0 good, below 0 an error.
int mtd_block_bad(int fd, uint64_t offset);
// MEMSETBADBLOCK: the erase block holding offset is marked bad for good.
int mtd_mark_bad(int fd, uint64_t offset);
// MEMERASE of [start, start + length).
int mtd_erase_range(int fd, uint32_t start, uint32_t length);

// BLKSSZGET: the logical sector size.
int blk_sector_size(int fd, int *sector);
// BLKGETSIZE64: the byte size.
int blk_byte_size(int fd, uint64_t *bytes);

// One write of len bytes; a short count is a failure too (errno EIO).
int write_all_or_fail(int fd, const void *buf, uint32_t len);
