#pragma once
// The partition a block goes to: opened read-write, its kind and geometry
// asked, and the chunk size and alignment unit chosen. Nothing is erased or
// written here.
#include <cstdint>

#include "flash/flash.h"
#include "image/rom_image.h"
#include "platform/platform.h"

// What differs between MTD and eMMC targets: device names, messages, the
// geometry query and whether the partition is erased first.
struct target_kind {
    const char *device;       // "/dev/mtd%d"
    const char *skip_line;    // verbose, when --option does not select it
    const char *open_line;    // verbose, before the open
    const char *open_failed;  // the open failed
    const char *fake_name;    // simulation file, from partition and block name
    int (*geometry)(int fd, flash_geometry *geo);       // before writing: may make it writable
    int (*check_geometry)(int fd, flash_geometry *geo); // the same answers, changing nothing
    void (*show_geometry)(int kind, const flash_geometry *geo);
    bool erases;              // MTD: erase the whole partition before writing
    bool mtd0_fallback;       // with -s and -m, a missing partition borrows mtd0's geometry
};

// Whether this run erases and writes partitions (neither -m nor -z).
bool run_changes_device();

// The row for a block type, or nullptr for a type that is not installed on
// a partition.
const target_kind *target_kind_for(uint32_t type);

struct install_target {
    const target_kind *row;
    int partition;
    char path[32];       // the device opened: mtd0 in place of a missing one with -m -s
    char own_path[32];   // the block's own partition, which the preflight's lines name
    plat_fd dev;
    int kind;            // FLASH_T_*, negative when the geometry query failed
    flash_geometry geo;  // all 0 after a failed query
    uint32_t chunk;      // bytes per writer call
    uint32_t align;      // the padded tail is a multiple of this; divides chunk
    char why[96];        // quiet: why the target cannot be used
};

// The writers step by the erase and write units and pad the tail inside one
// chunk: false for a geometry that would make them step by 0 or pad past the
// chunk buffer (a failed query, kind below 0, is left to the stream).
bool units_usable(int kind, const flash_geometry *geo, uint32_t chunk, uint32_t align);

// Opens partition n for the block and chooses chunk and alignment: 0, or
// -14 with the line printed (the partition cannot be opened, or it reports
// a geometry the writers could not step through). With quiet, as a check
// before the install, nothing is printed and the reason is left in why.
// Only an install that writes onto the device makes the partition
// writable; a check and a dry run (-m, -z) leave its read-only flag alone.
int open_target(const target_kind *row, const blk_header *head, int n, install_target *t,
                bool quiet = false);

// The chunk size and alignment unit for a device kind, block type and
// --align choice. MTD chunks are one erase block (with its OOB bytes for
// page records); eMMC chunks are as many whole sectors as fit 64 KiB (one
// sector with --verbose, whose lines tell each chunk), and its tail is
// padded to a sector whatever the choice.
void choose_chunk(int kind, uint32_t type, const flash_geometry *geo, bool block_align,
                  uint32_t *chunk, uint32_t *align);
