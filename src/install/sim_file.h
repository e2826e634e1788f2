#pragma once
// Simulation files (-m): a block's data goes into a file in the working
// folder instead of its partition.
#include <cstddef>

#include "image/rom_image.h"
#include "install/target.h"

constexpr size_t SIM_NAME_MAX = 64;

// "fake-mtd<n>-<name>" or "fake-mmcblk0p<n>-<name>": the block name up to
// its first NUL, every "/" made "_", so that the file stays in the folder.
void sim_file_name(const target_kind *row, int n, const blk_header *head, char name[SIM_NAME_MAX]);

// Opens the simulation file read-write, created with mode 0777 (less the
// umask) or emptied. A symbolic link at that name, or the image file itself
// under that name, fails with the line printed: -14. The descriptor
// otherwise.
int open_sim_file(const char *name, int image_fd);
