#pragma once
// What NOR and eMMC writers share: whole units, in one write request.
#include <cstdint>

struct unit_target {
    int fd;        // the partition: seeks
    int out_fd;    // the partition or the simulation file
    uint32_t unit; // write unit: NOR write size, eMMC logical sector
    uint64_t size; // partition size in bytes
};

// False, with the message, when len is not a whole number of units.
bool units_aligned(int len, uint32_t unit);
// Writes the whole units that start inside the partition from *offset, in
// one request, and stores the offset back: 0; -5 on a failed seek or write
// (the offset then keeps its value); -14 when the partition is full.
int write_units(const unit_target &t, const uint8_t *data, int len, uint64_t *offset);
