#pragma once
// --readback around the stream of one block: prepared once the partition is
// open, fed by the stream with every chunk written, checked at its end.
#include <cstdint>

#include "image/rom_image.h"
#include "install/readback/readback.h"
#include "install/sim_file.h"
#include "install/target.h"

struct block_readback {
    bool on = false;
    char path[SIM_NAME_MAX] = "";  // the partition, or the simulation file
    readback_target target{};
    readback_run run;
    // What the stream notes its chunks into: nullptr when off.
    readback_run *stream() { return on ? &run : nullptr; }
};

// Nothing happens without --readback, or when the data is dropped (-z).
// 0, or -14 with the line printed; before anything is erased.
int block_readback_start(block_readback *rb, const install_target *t, const blk_header *head,
                         int sim_fd, const char *sim_name);

// After the stream (and the eMMC flush): 0 when off or when the partition
// holds what was written; -14 with the line printed.
int block_readback_check(block_readback *rb, const blk_header *head, int image_fd,
                         uint32_t payload_offset, uint32_t length);
