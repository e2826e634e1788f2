#pragma once
// What NOR and eMMC writers share: their checks, then whole units in one
// write request.
#include <cstdint>

// Asks the partition for the unit and size of kind (FLASH_T_NOR or
// FLASH_T_EMMC), checks the call against them, and writes the whole units
// that start inside the partition from *offset in one request, storing the
// offset back: 0; -22 for a length that is not whole units or does not fit;
// -5 on a failed query, seek or write (the offset then keeps its value);
// -14 when the partition is full.
int write_checked_units(int kind, int fd, const uint8_t *data, int len, uint64_t *offset, int mode,
                        int sim_fd);
